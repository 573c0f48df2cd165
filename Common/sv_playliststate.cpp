#include "Common/sv_playliststate.h"

#include "Common/com_settingsfile.h"

TPlaylistState::TPlaylistState(QObject* parent) : QObject(parent), FC(new TPlaylistStateItemCol(this)) {}

void LoadPlaylistState(TPlaylistState* state, const QString& fileName)
{
    state->C()->Clear();
    LoadComponentFromFile(state, fileName);
}
