/*
 * Lists the entries of a folder that carry a given extension and cuts that extension off again.
 * The second list is what a wider directory filter finds, minus the result of the first, so both
 * functions have to build their paths and name pattern alike.
 */
#include "spotrela/core/ad_presets.h"

#include <QDir>
#include <QFileInfo>

QStringList GetPresetList(const QString& APresetFolder, const QString& APresetExt)
{
    QStringList out;
    if (APresetFolder.isEmpty() || APresetExt.isEmpty())
        return out;
    const QDir dir(APresetFolder);
    if (!dir.exists())
        return out;
    const QFileInfoList files = dir.entryInfoList({QStringLiteral("*.") + APresetExt}, QDir::Files | QDir::Hidden | QDir::CaseSensitive,
                                                  QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& f : files) {
        if (f.isFile())
            out.append(f.absoluteFilePath());
    }
    return out;
}

QStringList GetPresetListOthers(const QString& APresetFolder, const QString& APresetExt)
{
    QStringList out;
    if (APresetFolder.isEmpty() || APresetExt.isEmpty())
        return out;
    const QDir dir(APresetFolder);
    const QStringList files = GetPresetList(APresetFolder, APresetExt);
    for (const QFileInfo& f :
         dir.entryInfoList({QStringLiteral("*.") + APresetExt},
                           QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot | QDir::CaseSensitive,
                           QDir::Name | QDir::IgnoreCase)) {
        // Both sides are absolute paths made from the same folder text, so a plain text comparison
        // is enough.
        if (!files.contains(f.absoluteFilePath()))
            out.append(f.absoluteFilePath());
    }
    return out;
}

QString PresetName(const QString& AFileName)
{
    const QString name = QFileInfo(AFileName).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Only the last dot counts: "a.b.ext" gives "a.b", and a hidden ".ext" gives an empty name.
    return dot < 0 ? name : name.left(dot);
}
