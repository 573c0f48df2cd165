/*
 * Fills a playlist state object from a binary component stream, in a file or in memory, emptying
 * it first so that old items cannot mix with new ones.
 */
#include "Common/sv_playliststate.h"

#include "Common/com_settingsfile.h"

TPlaylistState::TPlaylistState(QObject* parent) : QObject(parent), FC(new TPlaylistStateItemCol(this)) {}

void LoadPlaylistState(TPlaylistState* state, const QString& fileName, qsizetype maxItems)
{
    state->C()->Clear();
    LoadComponentFromFile(state, fileName, nullptr, maxItems);
}

void ReadPlaylistState(TPlaylistState* state, const QByteArray& data, qsizetype maxItems)
{
    state->C()->Clear();
    BinaryToComponent(state, data, nullptr, maxItems);
}
