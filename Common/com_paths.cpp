#include "Common/com_paths.h"

QString AppDir;
QString UsrDir;

QString ResolveDataPath(const QString& stored, const QString& dataDir)
{
    // "\\server\share" is a network path of the other platform, not a
    // data-folder path; it is left for the caller to reject.
    if (!stored.startsWith(QLatin1Char('\\')) || stored.startsWith(QLatin1String("\\\\")))
        return stored;
    QString rest = stored.mid(1);
    rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QString base = dataDir;
    if (!base.isEmpty() && !base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return base + rest;
}
