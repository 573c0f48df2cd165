#pragma once

// A save cut short between its two parts, for the tests of the windows that
// finish it: the tag library's tagger that, once the file's tags are in
// place, keeps the save's record as a kill at that moment would leave it.

#include "Common/com_paths.h"
#include "Common/database/sv_taglibbinding.h"

#include "tests/support/sv_testenv.h"

#include <QByteArray>
#include <QDir>
#include <QString>

namespace svtest {

struct TCutShortSave {
    QByteArray Record;
    QString RecordPath;

    // Puts the record back, as the kill left it.
    void PutBack() const { WriteFileBytes(RecordPath, Record); }
};

inline TCutShortSave& CutShortSave()
{
    static TCutShortSave s;
    return s;
}

class TRecordKeepingTagger : public TTagLibTagger {
public:
    bool SaveToFile(const QString& FileName) override
    {
        const bool ok = TTagLibTagger::SaveToFile(FileName);
        const QDir records(UsrDir + QStringLiteral("PendingSaves"));
        const QStringList names = records.entryList(QDir::Files);
        if (!names.isEmpty()) {
            CutShortSave().RecordPath = records.filePath(names.first());
            CutShortSave().Record = ReadFileBytes(CutShortSave().RecordPath);
        }
        return ok;
    }
};

} // namespace svtest
