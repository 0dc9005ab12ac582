/*
 * Builds a JPEG APP1 segment whose EXIF record holds only the given date text, in three date-time
 * tags, using libexif with a little-endian byte order. The result starts with the APP1 marker and
 * its length, ready to be placed after a JPEG's start-of-image marker.
 */
#include <libexif/exif-data.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "image/image_io.hpp"

namespace vostrel {
namespace {

struct ExifDataUnref {
    void operator()(ExifData* d) const { exif_data_unref(d); }
};
struct ExifMemUnref {
    void operator()(ExifMem* m) const { exif_mem_unref(m); }
};

// Sets an ASCII tag to `text` plus one closing zero, replacing an earlier one.
bool set_ascii(ExifData* data, ExifMem* mem, ExifIfd ifd, ExifTag tag,
               std::string_view text) {
    ExifContent* content = data->ifd[ifd];
    // The earlier entry is removed first, so each tag keeps exactly one entry.
    if (ExifEntry* old = exif_content_get_entry(content, tag))
        exif_content_remove_entry(content, old);
    ExifEntry* entry = exif_entry_new_mem(mem);
    if (entry == nullptr) return false;
    const auto size = static_cast<unsigned int>(text.size() + 1);
    entry->data = static_cast<unsigned char*>(exif_mem_alloc(mem, size));
    if (entry->data == nullptr) {
        exif_entry_unref(entry);
        return false;
    }
    std::memcpy(entry->data, text.data(), text.size());
    entry->data[text.size()] = 0;
    entry->size = size;
    // For ASCII the component count equals the byte count, closing zero included.
    entry->components = size;
    entry->format = EXIF_FORMAT_ASCII;
    entry->tag = tag;
    exif_content_add_entry(content, entry);
    // Adding the entry gives the content its own reference, so this one is released.
    exif_entry_unref(entry);
    return true;
}

}  // namespace

wixal::Result<Bytes> build_exif_app1(std::string_view exif_date) {
    // The segment length field is 16 bits; the record's other parts need < 100 bytes.
    if (exif_date.size() > 16000)
        return wixal::Error{"EXIF writer: the date text is too long"};

    // On every return path, the deleters release both handles.
    std::unique_ptr<ExifMem, ExifMemUnref> mem(exif_mem_new_default());
    if (!mem) return wixal::Error{"EXIF writer: out of memory"};
    std::unique_ptr<ExifData, ExifDataUnref> data(exif_data_new_mem(mem.get()));
    if (!data) return wixal::Error{"EXIF writer: out of memory"};
    // No fix-ups: the record must hold the three dates and nothing libexif adds.
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_set_byte_order(data.get(), EXIF_BYTE_ORDER_INTEL);

    if (!set_ascii(data.get(), mem.get(), EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL,
                   exif_date) ||
        !set_ascii(data.get(), mem.get(), EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_DIGITIZED,
                   exif_date) ||
        !set_ascii(data.get(), mem.get(), EXIF_IFD_0, EXIF_TAG_DATE_TIME, exif_date))
        return wixal::Error{"EXIF writer: out of memory"};

    unsigned char* raw = nullptr;
    unsigned int size = 0;
    exif_data_save_data(data.get(), &raw, &size);
    // Fewer than 6 bytes cannot even hold the "Exif\0\0" header.
    if (raw == nullptr || size < 6)
        return wixal::Error{"EXIF writer: could not build the record"};
    // Allocated through `mem`, whose default allocator is calloc.
    std::unique_ptr<unsigned char, decltype(&std::free)> owned(raw, &std::free);
    // The length field counts its own two bytes but not the marker, and it must fit in 16 bits.
    if (size + 2u > 0xFFFFu) return wixal::Error{"EXIF writer: the record is too large"};

    Bytes app1;
    app1.reserve(size + 4u);
    // A record of 200 bytes gives length 202, written high byte first as 0x00 0xCA.
    const unsigned length = size + 2u;
    app1.push_back(0xFF);
    app1.push_back(0xE1);
    app1.push_back(static_cast<std::uint8_t>(length >> 8));
    app1.push_back(static_cast<std::uint8_t>(length & 0xFF));
    app1.insert(app1.end(), raw, raw + size);  // "Exif\0\0" + TIFF
    return app1;
}

}  // namespace vostrel
