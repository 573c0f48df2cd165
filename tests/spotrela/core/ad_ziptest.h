#pragma once

// Zip archives read back for the tests: every entry through libzip with its
// consistency checks (local headers against the central directory), and the
// little-endian fields for the tests' own reading of the records.

#include <QByteArray>
#include <QList>
#include <QString>

#include <gtest/gtest.h>

#include <zip.h>

namespace adtest {

inline quint16 Le16(const QByteArray& b, qint64 at)
{
    return quint16(quint8(b[at]) | (quint8(b[at + 1]) << 8));
}

inline quint32 Le32(const QByteArray& b, qint64 at)
{
    return quint32(Le16(b, at)) | (quint32(Le16(b, at + 2)) << 16);
}

struct TZipEntry {
    QString Name;
    int Method = -1;
    quint16 Flags = 0; // from the central directory, where a test reads it
    QByteArray Data;
};

// Every entry in directory order; a failure when libzip refuses the archive.
inline QList<TZipEntry> ReadZipWithLibzip(const QByteArray& bytes)
{
    QList<TZipEntry> out;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &error);
    zip_t* z = src ? zip_open_from_source(src, ZIP_CHECKCONS | ZIP_RDONLY, &error) : nullptr;
    if (!z) {
        ADD_FAILURE() << "libzip: " << zip_error_strerror(&error);
        if (src)
            zip_source_free(src);
        return out;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(z, zip_uint64_t(i), 0, &st);
        TZipEntry e;
        e.Name = QString::fromUtf8(zip_get_name(z, zip_uint64_t(i), ZIP_FL_ENC_RAW));
        e.Method = int(st.comp_method);
        e.Data.resize(qsizetype(st.size));
        zip_file_t* f = zip_fopen_index(z, zip_uint64_t(i), 0);
        EXPECT_TRUE(f) << e.Name.toStdString();
        if (f && st.size > 0) {
            EXPECT_EQ(zip_fread(f, e.Data.data(), st.size), zip_int64_t(st.size)) << e.Name.toStdString();
        }
        if (f)
            zip_fclose(f);
        out.append(e);
    }
    zip_close(z);
    return out;
}

} // namespace adtest
