/*
 * Reads and replaces a file's cover picture through TagLib. ReadCover and WriteCover find the file
 * type by dynamic_cast and hand its tag to the reader or writer for that tag format. Where a
 * format records picture kinds, both sides go by the rule of CoverSet, so a write replaces the
 * pictures a read would have chosen from. An empty byte vector stands for no cover: readers return
 * it, and writers take it as a request to remove. Writers change only the tags in memory; the file
 * itself changes when the caller saves it.
 */
#include "platform/taglib/sv_taglibpictures.h"

#include <aifffile.h>
#include <apefile.h>
#include <apeitem.h>
#include <apetag.h>
#include <asffile.h>
#include <asfpicture.h>
#include <asftag.h>
#include <attachedpictureframe.h>
#include <flacfile.h>
#include <flacpicture.h>
#include <id3v2tag.h>
#include <mp4coverart.h>
#include <mp4file.h>
#include <mp4tag.h>
#include <mpcfile.h>
#include <mpegfile.h>
#include <trueaudiofile.h>
#include <wavfile.h>
#include <wavpackfile.h>
#include <xiphcomment.h>

#include <algorithm>
#include <vector>

using TagLib::ByteVector;

namespace {

const char* const kApeCoverKey = "Cover Art (Front)";

// The size test comes first, so a short buffer is a plain mismatch: "WEBP" at offset 8 needs at
// least 12 bytes.
bool StartsWith(const ByteVector& b, const char* magic, unsigned len, unsigned at = 0)
{
    return b.size() >= at + len && b.mid(at, len) == ByteVector(magic, len);
}

const char* MimeOf(const ByteVector& pic)
{
    if (StartsWith(pic, "\x89PNG", 4))
        return "image/png";
    if (StartsWith(pic, "GIF8", 4))
        return "image/gif";
    if (StartsWith(pic, "BM", 2))
        return "image/bmp";
    // Bytes 4 to 7 of a RIFF file hold its size, so the form type is at 8. Testing it keeps other
    // RIFF data, such as WAV, from matching.
    if (StartsWith(pic, "RIFF", 4) && StartsWith(pic, "WEBP", 4, 8))
        return "image/webp";
    // Also the answer for data no test above recognises. Every result starts with "image/", which
    // ApeSetCover relies on.
    return "image/jpeg";
}

// The pictures that make up the cover: the front covers, or all of them when
// none is one. isFront tells a picture's kind.
template <class P, class IsFront>
std::vector<P> CoverSet(const std::vector<P>& all, IsFront isFront)
{
    // Kinds back, front, front give the two fronts; back, booklet give both, since neither is a
    // front. Readers take the first of the set, while the ID3v2, Xiph and FLAC writers remove the
    // whole set. An empty list gives an empty set.
    std::vector<P> front;
    for (const P& p : all)
        if (isFront(p))
            front.push_back(p);
    return front.empty() ? all : front;
}

// ID3v2 ---------------------------------------------------------------------

std::vector<TagLib::ID3v2::AttachedPictureFrame*> Apics(TagLib::ID3v2::Tag* t)
{
    std::vector<TagLib::ID3v2::AttachedPictureFrame*> r;
    // A frame TagLib could not parse as a picture may stand here under another class, so the cast
    // is tested. The result is a copy of the pointers, which lets Id3SetCover remove frames while
    // it loops; the tag still owns them.
    for (TagLib::ID3v2::Frame* fr : t->frameList("APIC"))
        if (auto* p = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(fr))
            r.push_back(p);
    return r;
}

bool IsFrontApic(TagLib::ID3v2::AttachedPictureFrame* p)
{
    return p->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover;
}

ByteVector Id3Cover(TagLib::ID3v2::Tag* t)
{
    if (!t)
        return ByteVector();
    const auto cover = CoverSet(Apics(t), IsFrontApic);
    return cover.empty() ? ByteVector() : cover.front()->picture();
}

bool Id3SetCover(TagLib::ID3v2::Tag* t, const ByteVector& pic)
{
    // Runs for an empty pic as well, which is how a cover is removed. The true makes the tag
    // delete the frame, so p must not be used afterwards.
    for (auto* p : CoverSet(Apics(t), IsFrontApic))
        t->removeFrame(p, true);
    if (!pic.isEmpty()) {
        auto* f = new TagLib::ID3v2::AttachedPictureFrame;
        f->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
        f->setMimeType(MimeOf(pic));
        f->setPicture(pic);
        // The tag takes ownership of f.
        t->addFrame(f);
    }
    return true;
}

// FLAC pictures (FLAC metadata blocks and Xiph comments) ---------------------

std::vector<TagLib::FLAC::Picture*> ToVector(const TagLib::List<TagLib::FLAC::Picture*>& l)
{
    return std::vector<TagLib::FLAC::Picture*>(l.begin(), l.end());
}

bool IsFrontFlac(TagLib::FLAC::Picture* p)
{
    return p->type() == TagLib::FLAC::Picture::FrontCover;
}

ByteVector FlacCover(const TagLib::List<TagLib::FLAC::Picture*>& l)
{
    const auto cover = CoverSet(ToVector(l), IsFrontFlac);
    return cover.empty() ? ByteVector() : cover.front()->data();
}

// The caller gets a picture nobody owns yet; addPicture hands it to the Xiph comment or the FLAC
// file.
TagLib::FLAC::Picture* NewFlacPicture(const ByteVector& pic)
{
    auto* p = new TagLib::FLAC::Picture;
    p->setType(TagLib::FLAC::Picture::FrontCover);
    p->setMimeType(MimeOf(pic));
    p->setData(pic);
    return p;
}

bool XiphSetCover(TagLib::Ogg::XiphComment* x, const ByteVector& pic)
{
    for (auto* p : CoverSet(ToVector(x->pictureList()), IsFrontFlac))
        x->removePicture(p, true);
    if (!pic.isEmpty())
        x->addPicture(NewFlacPicture(pic));
    return true;
}

bool FlacSetCover(TagLib::FLAC::File* f, const ByteVector& pic)
{
    for (auto* p : CoverSet(ToVector(f->pictureList()), IsFrontFlac))
        f->removePicture(p, true);
    // A cover kept as a Xiph picture would otherwise come back on removal.
    if (pic.isEmpty() && f->hasXiphComment())
        XiphSetCover(f->xiphComment(), pic);
    // A Xiph picture may stay when a new cover is written: ReadCover looks at the FLAC blocks
    // first and finds this one before it.
    if (!pic.isEmpty())
        f->addPicture(NewFlacPicture(pic));
    return true;
}

// MP4 ------------------------------------------------------------------------

ByteVector Mp4Cover(TagLib::MP4::Tag* t)
{
    if (!t || !t->contains("covr"))
        return ByteVector();
    const TagLib::MP4::CoverArtList l = t->item("covr").toCoverArtList();
    return l.isEmpty() ? ByteVector() : l.front().data();
}

// covr has no picture kinds: its first picture is the front cover, and the
// others (a back cover, a booklet page) stay where they are.
bool Mp4SetCover(TagLib::MP4::Tag* t, const ByteVector& pic)
{
    TagLib::MP4::CoverArtList l;
    if (t->contains("covr"))
        l = t->item("covr").toCoverArtList();
    if (pic.isEmpty()) {
        if (!l.isEmpty())
            l.erase(l.begin());
    } else {
        TagLib::MP4::CoverArt::Format format = TagLib::MP4::CoverArt::JPEG;
        const std::string mime = MimeOf(pic);
        if (mime == "image/png")
            format = TagLib::MP4::CoverArt::PNG;
        else if (mime == "image/gif")
            format = TagLib::MP4::CoverArt::GIF;
        else if (mime == "image/bmp")
            format = TagLib::MP4::CoverArt::BMP;
        const TagLib::MP4::CoverArt cover(format, pic);
        if (l.isEmpty())
            l.append(cover);
        else
            l.front() = cover;
    }
    // An emptied list takes the whole item away, so that no covr without pictures is written.
    if (l.isEmpty())
        t->removeItem("covr");
    else
        t->setItem("covr", TagLib::MP4::Item(l));
    return true;
}

// ASF ------------------------------------------------------------------------

bool IsFrontAsf(const TagLib::ASF::Attribute& a)
{
    return a.toPicture().type() == TagLib::ASF::Picture::FrontCover;
}

std::vector<TagLib::ASF::Attribute> AsfPictures(TagLib::ASF::Tag* t)
{
    std::vector<TagLib::ASF::Attribute> r;
    if (t->contains("WM/Picture"))
        for (const TagLib::ASF::Attribute& a : t->attribute("WM/Picture"))
            if (a.toPicture().isValid())
                r.push_back(a);
    return r;
}

ByteVector AsfCover(TagLib::ASF::Tag* t)
{
    if (!t)
        return ByteVector();
    const auto cover = CoverSet(AsfPictures(t), IsFrontAsf);
    return cover.empty() ? ByteVector() : cover.front().toPicture().picture();
}

bool AsfSetCover(TagLib::ASF::Tag* t, const ByteVector& pic)
{
    const auto all = AsfPictures(t);
    const bool anyFront = std::any_of(all.begin(), all.end(), IsFrontAsf);
    // The attribute is set as a whole, so its new list is built here: the new cover first, then
    // the pictures that stay. If a front exists, back and front become new and back. If none does,
    // all pictures count as the cover, as in CoverSet, so back alone becomes new alone.
    TagLib::ASF::AttributeList keep;
    if (!pic.isEmpty()) {
        TagLib::ASF::Picture p;
        p.setType(TagLib::ASF::Picture::FrontCover);
        p.setMimeType(MimeOf(pic));
        p.setPicture(pic);
        keep.append(TagLib::ASF::Attribute(p));
    }
    if (anyFront)
        for (const auto& a : all)
            if (!IsFrontAsf(a))
                keep.append(a);
    if (keep.isEmpty())
        t->removeItem("WM/Picture");
    else
        t->setAttribute("WM/Picture", keep);
    return true;
}

// APE ------------------------------------------------------------------------

ByteVector ApeCover(TagLib::APE::Tag* t)
{
    if (!t)
        return ByteVector();
    const TagLib::APE::ItemListMap& items = t->itemListMap();
    // TagLib keeps its item map under upper-case keys and find compares exactly, whereas setItem
    // and removeItem convert the key themselves.
    const auto it = items.find(TagLib::String(kApeCoverKey).upper());
    if (it == items.end() || it->second.type() != TagLib::APE::Item::Binary)
        return ByteVector();
    // A file-name description and a NUL come before the picture.
    const ByteVector data = it->second.binaryData();
    const int zero = data.find('\0');
    // Without a NUL there is no telling where the picture starts, so none is returned. After
    // "cover.jpeg" the NUL is at 10 and the picture begins at 11.
    return zero < 0 ? ByteVector() : data.mid(zero + 1);
}

bool ApeSetCover(TagLib::APE::Tag* t, const ByteVector& pic)
{
    if (pic.isEmpty()) {
        t->removeItem(kApeCoverKey);
        return true;
    }
    const std::string mime = MimeOf(pic);
    // "image/" has six characters, so image/png gives "cover.png". The text is copied without its
    // terminator, hence the NUL appended next, which ApeCover searches for.
    ByteVector data(("cover." + mime.substr(6)).c_str());
    data.append('\0');
    data.append(pic);
    t->setItem(kApeCoverKey, TagLib::APE::Item(kApeCoverKey, data, true));
    return true;
}

} // namespace

// f must not be null: the casts would let it through, but f->tag() is called on it further down.
ByteVector ReadCover(TagLib::File* f)
{
    if (auto* m = dynamic_cast<TagLib::MPEG::File*>(f)) {
        ByteVector pic = m->hasID3v2Tag() ? Id3Cover(m->ID3v2Tag()) : ByteVector();
        if (pic.isEmpty() && m->hasAPETag())
            pic = ApeCover(m->APETag());
        return pic;
    }
    if (auto* fl = dynamic_cast<TagLib::FLAC::File*>(f)) {
        // Each later place is tried only while nothing was found: picture blocks, Xiph comment,
        // then ID3v2.
        ByteVector pic = FlacCover(fl->pictureList());
        if (pic.isEmpty() && fl->hasXiphComment())
            pic = FlacCover(fl->xiphComment()->pictureList());
        if (pic.isEmpty() && fl->hasID3v2Tag())
            pic = Id3Cover(fl->ID3v2Tag());
        return pic;
    }
    // Asks for the class of the tag instead of the file, so the Ogg formats share one branch.
    if (auto* x = dynamic_cast<TagLib::Ogg::XiphComment*>(f->tag()))
        return FlacCover(x->pictureList());
    if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(f))
        return Mp4Cover(mp4->tag());
    if (auto* asf = dynamic_cast<TagLib::ASF::File*>(f))
        return AsfCover(asf->tag());
    if (auto* w = dynamic_cast<TagLib::RIFF::WAV::File*>(f))
        return w->hasID3v2Tag() ? Id3Cover(w->ID3v2Tag()) : ByteVector();
    if (auto* a = dynamic_cast<TagLib::RIFF::AIFF::File*>(f))
        return Id3Cover(a->tag());
    if (auto* tta = dynamic_cast<TagLib::TrueAudio::File*>(f))
        return tta->hasID3v2Tag() ? Id3Cover(tta->ID3v2Tag()) : ByteVector();
    if (auto* ape = dynamic_cast<TagLib::APE::File*>(f))
        return ape->hasAPETag() ? ApeCover(ape->APETag()) : ByteVector();
    if (auto* mpc = dynamic_cast<TagLib::MPC::File*>(f))
        return mpc->hasAPETag() ? ApeCover(mpc->APETag()) : ByteVector();
    if (auto* wv = dynamic_cast<TagLib::WavPack::File*>(f))
        return wv->hasAPETag() ? ApeCover(wv->APETag()) : ByteVector();
    return ByteVector();
}

// True means the tag was handled, even if there was no cover to remove; false means the file type
// has no branch here or its tag is missing.
bool WriteCover(TagLib::File* f, const ByteVector& pic)
{
    // The argument true creates a missing tag, here and in the branches below, so the setters have
    // one to work on.
    if (auto* m = dynamic_cast<TagLib::MPEG::File*>(f))
        return Id3SetCover(m->ID3v2Tag(true), pic);
    if (auto* fl = dynamic_cast<TagLib::FLAC::File*>(f))
        return FlacSetCover(fl, pic);
    if (auto* x = dynamic_cast<TagLib::Ogg::XiphComment*>(f->tag()))
        return XiphSetCover(x, pic);
    if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(f))
        return mp4->tag() && Mp4SetCover(mp4->tag(), pic);
    if (auto* asf = dynamic_cast<TagLib::ASF::File*>(f))
        return asf->tag() && AsfSetCover(asf->tag(), pic);
    // TagLib gives a WAV file an ID3v2 tag object even when the file holds no such tag, so nothing
    // has to be created.
    if (auto* w = dynamic_cast<TagLib::RIFF::WAV::File*>(f))
        return Id3SetCover(w->ID3v2Tag(), pic);
    if (auto* a = dynamic_cast<TagLib::RIFF::AIFF::File*>(f))
        return a->tag() && Id3SetCover(a->tag(), pic);
    if (auto* tta = dynamic_cast<TagLib::TrueAudio::File*>(f))
        return Id3SetCover(tta->ID3v2Tag(true), pic);
    if (auto* ape = dynamic_cast<TagLib::APE::File*>(f))
        return ApeSetCover(ape->APETag(true), pic);
    if (auto* mpc = dynamic_cast<TagLib::MPC::File*>(f))
        return ApeSetCover(mpc->APETag(true), pic);
    if (auto* wv = dynamic_cast<TagLib::WavPack::File*>(f))
        return ApeSetCover(wv->APETag(true), pic);
    return false;
}
