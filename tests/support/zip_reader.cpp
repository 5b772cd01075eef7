/*
 * Opens an archive read-only and copies each entry's name, content and metadata into plain
 * structs, which stay valid after the archive is closed. Failures are recorded with EXPECT, so
 * reading goes on: an archive that cannot be opened gives an empty list, and an entry that cannot
 * be opened stays in the list without its bytes.
 */
#include "support/zip_reader.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <ctime>

namespace vellorand::testing {

std::vector<ZipEntry> read_zip(const std::filesystem::path& archive) {
  std::vector<ZipEntry> out;
  int error = 0;
  // ZIP_CHECKCONS adds consistency checks on the archive, so a damaged one can be refused at this
  // point.
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  EXPECT_NE(zip, nullptr) << "libzip cannot open " << archive << ": error " << error;
  if (zip == nullptr) return out;
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto at = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    zip_stat_index(zip, at, 0, &stat);
    ZipEntry entry;
    entry.name = stat.name;
    entry.method = stat.comp_method;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(zip, at, 0, &entry.opsys, &attributes);
    // The Unix mode sits in the upper 16 bits: 0x81A40000 gives 0x81A4, which is octal 100644, a
    // regular file with mode 644.
    entry.unix_mode = attributes >> 16;
    // The DOS fields as stored, read from the central directory's copy of the local header.
    zip_file_t* file = zip_fopen_index(zip, at, 0);
    EXPECT_NE(file, nullptr) << entry.name;
    if (file != nullptr) {
      entry.bytes.resize(stat.size);
      EXPECT_EQ(zip_fread(file, entry.bytes.data(), stat.size), static_cast<zip_int64_t>(stat.size));
      zip_fclose(file);
    }
    const std::time_t mtime = stat.mtime;
    std::tm tm{};
    localtime_r(&mtime, &tm);  // libzip turns the DOS fields into a time_t through local time
    // Packs the fields back as DOS stores them, with seconds in steps of two: 10:30:20 gives 20480
    // + 960 + 10 = 21450.
    entry.dos_time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    // tm_year counts from 1900 and DOS years from 1980, hence the 80: 2024-03-10 gives 22528 + 96
    // + 10 = 22634.
    entry.dos_date =
        static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    out.push_back(std::move(entry));
  }
  zip_close(zip);
  return out;
}

}  // namespace vellorand::testing
