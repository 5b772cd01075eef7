/*
 * Gathers report data into a staging folder, zips it and returns the archive's path with a
 * subject, a mail body and warnings. A BundleBuilder carries one run: run() fills manifest_ from
 * the input and the sources, the add_ steps write attachments and list them in
 * manifest_.attachments, and the manifest is built after them because it describes what they did.
 * A selected row, log folder or store that can't be found becomes a warning, while a failed Result
 * ends the run at once. The JSON functions near the end convert the command's arguments and its
 * reply.
 */
#include "bug_report/bundle.h"

#include <fmt/format.h>

#include <map>
#include <set>
#include <system_error>

#include "audio/duration_probe.h"
#include "base/env.h"
#include "base/time_util.h"
#include "base/utf8.h"
#include "bug_report/bundle_files.h"
#include "bug_report/bundle_zip.h"
#include "settings/store_keys.h"

namespace vellorand::bug_report {

namespace fs = std::filesystem;
using json::Json;

namespace {

constexpr std::string_view kSelectedRecord = "BugReportSelectedTranscriptionInput";
constexpr std::string_view kImageRecord = "BugReportImageInput";
constexpr std::string_view kInputRecord = "CreateBugReportBundleInput";

// Reads each element with `read`; an element's error is prefixed with the outer record's name.
template <class T>
std::vector<T> read_list(const json::RecordReader& reader, std::string_view key, std::string_view record,
                         T (*read)(const Json&)) {
  // A missing key or a value that isn't a list throws here, outside the try below, so that error
  // doesn't get the prefix added further down.
  const auto items = reader.required<std::vector<Json>>(key);
  std::vector<T> out;
  out.reserve(items.size());
  for (const Json& item : items) {
    // The first bad element ends the whole read, so a caller gets either the full list in its
    // original order or an exception.
    try {
      out.push_back(read(item));
    } catch (const json::JsonError& e) {
      throw json::JsonError(std::string(record) + ": " + e.what());
    }
  }
  return out;
}

// Bridges the std::filesystem calls that report through an error_code to the Result style used
// here; a zero code counts as success.
Result<void> fs_result(const std::error_code& ec) {
  if (ec) return Err{ec.message()};
  return {};
}

// Missing parent folders are created too, and a folder that already exists is a success, so a step
// may call this again for the same folder.
Result<void> make_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  return fs_result(ec);
}

// What a step adds to the inventory: the item of a file just written, or the command's error.
Result<void> record_file(std::vector<BundleInventoryItem>& list, const fs::path& file, const fs::path& root) {
  auto item = bundle_relative_path(file, root);
  if (!item.ok()) return Err{item.error()};
  list.push_back(std::move(item).value());
  return {};
}

// The store copied as it is, except a credential someone wrote into `api_key` by hand: this program keeps
// it in the credential vault and writes null there.
Result<void> copy_store_without_credential(const fs::path& source, const fs::path& destination) {
  auto bytes = read_bundle_source(source);
  if (!bytes.ok()) return Err{bytes.error()};
  Json store;
  try {
    store = json::parse_lenient(*bytes);
  } catch (const std::exception&) {
    return write_bundle_file(destination, *bytes);  // not JSON: nothing to find a member in
  }
  // The iterator may be dereferenced only when the store is an object and the key was found; the
  // condition below tests both before it reaches is_null().
  const auto key = store.is_object() ? store.find(settings::keys::kApiKey) : store.end();
  // With nothing to blank out, the bytes read are written back untouched, so the copy keeps the
  // user's own formatting and any oddities that may matter to the report.
  if (!store.is_object() || key == store.end() || key->is_null())
    return write_bundle_file(destination, *bytes);
  *key = nullptr;
  // Only this path reformats the store, with an indent of two. The replace handler puts a
  // substitute character in place of invalid UTF-8, where the default handler would throw out of a
  // function that reports errors through Result.
  return write_bundle_file(destination, store.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
}

std::string report_markdown(const std::string& title, const std::string& description,
                            const std::string& created_at,
                            const std::vector<TranscriptionSelectionSnapshot>& selected) {
  std::string out = "# Vellorand Desktop Bug Report\n\n";
  out += "- Title: " + title + "\n";
  out += "- Created at (UTC): " + created_at + "\n";
  out += "- Selected transcriptions: " + std::to_string(selected.size()) + "\n\n";
  out += "## Description\n\n" + description + "\n";
  // With no selection the count line above still says 0, but the section heading is left out.
  if (!selected.empty()) {
    out += "\n## Selected Transcriptions\n\n";
    for (const auto& s : selected) {
      out += fmt::format("- #{} | {} | audio included: {} | audio requested: {}\n", s.row.id, s.row.timestamp,
                         s.audio_included, s.include_audio);
    }
  }
  return out;
}

std::string email_body(const std::string& report_id, const std::string& title, const std::string& description,
                       const std::string& created_at,
                       const std::vector<TranscriptionSelectionSnapshot>& selected) {
  Json ids = Json::array();
  // Ids go out as decimal strings, so one above 2^53 survives a reader that holds JSON numbers as
  // doubles.
  for (const auto& s : selected) ids.push_back(std::to_string(s.row.id));
  const Json summary{{"schemaVersion", kSchemaVersion},
                     {"reportId", report_id},
                     {"createdAtUtc", created_at},
                     {"title", title},
                     {"description", description},
                     {"selectedTranscriptionIds", ids},
                     {"selectedTranscriptionCount", selected.size()}};
  // If the summary can't be rendered, the block below still appears with an empty object and the
  // mail text is produced all the same.
  const std::string summary_text = pretty_json_text(summary).value_or("{}");
  std::string out = "Vellorand Desktop bug report\n\n";
  out += "Title: " + title + "\n";
  out += "Report ID: " + report_id + "\n";
  out += "Created at (UTC): " + created_at + "\n\n";
  out += "Description:\n" + description + "\n\n";
  out += "[VELLORAND_BUG_REPORT_V1]\n" + summary_text + "\n[/VELLORAND_BUG_REPORT_V1]\n\n";
  out += "The full diagnostic bundle is attached as a ZIP file.\n";
  return out;
}

// One run of the command: the staging folder, what is gathered, what is written.
class BundleBuilder {
 public:
  // Both arguments are kept as references, so they must outlive the builder. One builder serves
  // one run: manifest_ accumulates entries and run() moves warnings_ out at its end.
  BundleBuilder(const CreateBugReportBundleInput& input, const BundleSources& sources)
      : input_(input), sources_(sources) {}

  Result<CreateBugReportBundleResult> run();

 private:
  Result<void> add_screenshots();
  Result<void> add_selected_rows(const std::map<std::int64_t, history::HistoryRecord>& rows);
  Result<void> add_logs(const std::optional<std::string>& log_dir);
  Result<void> add_telemetry();
  Result<void> add_store();

  const CreateBugReportBundleInput& input_;
  const BundleSources& sources_;
  fs::path staging_;
  // Filled piece by piece during run(). The mail body and report.md read from it as well, so
  // title, id, time and selection agree across all the texts.
  ManifestInput manifest_;
  std::vector<std::string> warnings_;
};

Result<CreateBugReportBundleResult> BundleBuilder::run() {
  // 1. The texts.
  manifest_.title = std::string(env::trim_unicode(input_.title));
  // Checked after trimming, so a title of blanks alone is refused. Both text checks come before
  // the staging folder is made, so a refused report leaves nothing on disk.
  if (manifest_.title.empty()) return Err{"Bug report title is required"};
  manifest_.description = std::string(env::trim_unicode(input_.description));
  if (manifest_.description.empty()) return Err{"Bug report description is required"};
  manifest_.locale = input_.locale;

  // 2-3. Identity, creation time, staging folder.
  manifest_.report_id = sources_.new_report_id();
  manifest_.created_at_utc = time_util::rfc3339_utc(sources_.clock->system_now());
  // The folder and the archive share this name, and the archive lies beside the folder rather than
  // in it, which keeps the zip from taking itself in.
  const std::string name = std::string(kBundlePrefix) + manifest_.report_id;
  staging_ = sources_.temp_dir / name;
  const fs::path archive = sources_.temp_dir / (name + ".zip");
  std::error_code ignored;
  // symlink_status doesn't follow links, so even a dangling link under this name is noticed, and
  // remove_all then deletes the link and not its target. Clearing old content matters because the
  // whole folder is zipped later. A failed removal isn't reported here.
  if (fs::exists(fs::symlink_status(staging_, ignored))) fs::remove_all(staging_, ignored);
  if (auto made = make_folder(staging_); !made.ok()) return Err{made.error()};

  // 4. What the program is and how it is set up.
  manifest_.identity = sources_.identity;
  manifest_.session_id = sources_.session_id;
  manifest_.paths = sources_.paths;
  std::optional<std::string> log_dir;
  // The configured folder wins when it holds more than blanks; otherwise the shell's folder is
  // used. With neither, log_dir stays empty and add_logs does nothing.
  if (sources_.paths.log_dir && !env::is_blank(*sources_.paths.log_dir)) {
    log_dir = std::string(env::trim_unicode(*sources_.paths.log_dir));
  } else if (sources_.app_log_dir) {
    log_dir = utf8::lossy(utf8::from_path(*sources_.app_log_dir));
  }
  // Written back so that the manifest names the very folder add_logs reads, rather than the
  // unresolved setting.
  manifest_.paths.log_dir = log_dir;
  const SettingsRead settings = sources_.read_settings();
  manifest_.settings = settings.settings;

  // 5. The service.
  BackendSnapshot& backend = manifest_.backend;
  backend.base_url = settings.backend.base_url;
  backend.device_id = settings.backend.device_id;
  backend.device_platform = settings.backend.device_platform;
  backend.device_label = settings.backend.device_label;
  // Only whether a key is present goes into the snapshot, not the key itself.
  backend.api_key_present = !env::is_blank(settings.backend.api_key);
  backend.api_key_storage_mode = sources_.api_key_storage_mode;
  backend.version = sources_.version_document();

  // 6. The history window the selections are looked up in.
  std::map<std::int64_t, history::HistoryRecord> rows;
  // A set drops repeated ids: selections 5, 5 and 9 give {5, 9} here. The selection list itself
  // keeps its repeats, so add_selected_rows can still produce two snapshots for row 5.
  std::set<std::int64_t> wanted;
  for (const auto& s : input_.selected_transcriptions) wanted.insert(s.id);
  if (!wanted.empty()) {
    // Asks for at most 200 rows. A selected row older than that window isn't in the map and ends
    // up as a warning in add_selected_rows, whereas a failed history read ends the command.
    auto newest = sources_.newest_history(kHistoryWindowRows);
    if (!newest.ok()) return Err{newest.error()};
    for (auto& row : newest.value()) {
      if (wanted.count(row.id) != 0) rows.emplace(row.id, std::move(row));
    }
  }

  // 7-12. The attachments.
  if (auto done = add_screenshots(); !done.ok()) return Err{done.error()};
  if (auto done = add_selected_rows(rows); !done.ok()) return Err{done.error()};
  if (auto done = add_logs(log_dir); !done.ok()) return Err{done.error()};
  if (auto done = add_telemetry(); !done.ok()) return Err{done.error()};
  if (auto done = add_store(); !done.ok()) return Err{done.error()};

  // 13. Diagnostics, read once everything is written.
  manifest_.triggers = sources_.triggers();
  manifest_.audio_input = sources_.audio_input();
  manifest_.runtime = sources_.runtime();

  // 14-18. Manifest, texts, subject and body.
  const std::string app_version(env::trim_unicode(manifest_.identity.app_version));
  CreateBugReportBundleResult result;
  result.report_id = manifest_.report_id;
  // A title "Crash" with app 1.2.0 and the mock service gives "[Vellorand Desktop][Bug] Crash |
  // app 1.2.0 | backend mock-backend-v0.0.0".
  result.subject = fmt::format("[Vellorand Desktop][Bug] {} | app {} | backend {}", manifest_.title,
                               app_version, backend_label(backend.version));
  // The manifest and the two text files are written straight into the staging root and don't pass
  // through record_file, so they aren't added to the attachment lists.
  if (auto written = write_pretty_json_file(staging_ / "manifest.json",
                                            build_bug_report_manifest(manifest_, sources_.environment));
      !written.ok())
    return Err{written.error()};
  if (auto written = write_bundle_file(staging_ / "user_description.txt", manifest_.description + "\n");
      !written.ok())
    return Err{written.error()};
  if (auto written = write_bundle_file(staging_ / "report.md",
                                       report_markdown(manifest_.title, manifest_.description,
                                                       manifest_.created_at_utc, manifest_.selected));
      !written.ok())
    return Err{written.error()};
  result.body_text = email_body(manifest_.report_id, manifest_.title, manifest_.description,
                                manifest_.created_at_utc, manifest_.selected);

  // 19-20. The archive and its size.
  const ZipEntryOptions options{sources_.clock->system_now()};
  // Everything meant for the archive has to be in the staging folder by now; a file written after
  // this call would be missing from the zip.
  if (auto zipped = write_bundle_zip(staging_, archive, options); !zipped.ok()) return Err{zipped.error()};
  std::error_code ec;
  const auto size = fs::file_size(archive, ec);
  if (ec) return Err{ec.message()};
  // The limit applies to the finished archive, not to the sum of the gathered files, so it can't
  // be tested before zipping.
  if (auto fits = check_bundle_size(size); !fits.ok()) return Err{fits.error()};
  result.zip_path = utf8::lossy(utf8::from_path(archive));
  result.zip_size_bytes = size;
  result.warnings = std::move(warnings_);
  return result;
}

// Decodes each pasted image into the screenshots folder. An undecodable payload fails the whole
// command, while a wrong declared size only adds a warning and the decoded bytes are kept.
Result<void> BundleBuilder::add_screenshots() {
  if (input_.clipboard_images.empty()) return {};
  const fs::path folder = staging_ / "screenshots";
  if (auto made = make_folder(folder); !made.ok()) return made;
  FolderNames names;
  // Counts from 1 and advances before the checks, so a warning about "Screenshot 2" means the
  // second image of the input, whatever its file name.
  std::size_t number = 0;
  for (const auto& image : input_.clipboard_images) {
    ++number;
    auto bytes = decode_base64_strict(image.bytes_base64);
    if (!bytes.ok()) return Err{"Invalid screenshot payload: " + bytes.error()};
    if (image.size_bytes && *image.size_bytes != bytes->size()) {
      warnings_.push_back(fmt::format("Screenshot {} declared size {} but decoded to {} bytes.", number,
                                      *image.size_bytes, bytes->size()));
    }
    const std::string extension = screenshot_extension(image.mime_type);
    // One FolderNames object serves the whole loop, because images may arrive with the same file
    // name and share this folder.
    const fs::path file = folder / names.claim(screenshot_file_name(image.filename, number, extension));
    if (auto written = write_bundle_file(file, *bytes); !written.ok()) return written;
    // Listed only after the write succeeded, so the inventory doesn't name a file that failed to
    // be written.
    if (auto listed = record_file(manifest_.attachments.screenshots, file, staging_); !listed.ok())
      return listed;
  }
  return {};
}

namespace {

// A row's audio path names whatever the row was given (a picked file among them): only a regular file
// the duration probe reads as audio is the user's recording, and nothing else goes into a bundle.
bool is_local_audio(const std::string& path) {
  std::error_code ec;
  // The regular-file test comes first, so the probe isn't run on a folder or a missing path. An
  // error from the test counts as "not a file" and the row is treated as having no usable audio.
  return fs::is_regular_file(utf8::to_path(path), ec) &&
         audio::probe_audio_duration(utf8::to_path(path)).ok();
}

}  // namespace

// Makes one snapshot per selection found in the rows and copies the recordings asked for. The
// folder and selected.json are written even when nothing is selected, so the list is then simply
// empty.
Result<void> BundleBuilder::add_selected_rows(const std::map<std::int64_t, history::HistoryRecord>& rows) {
  const fs::path transcriptions = staging_ / "transcriptions";
  if (auto made = make_folder(transcriptions); !made.ok()) return made;
  const fs::path audio = staging_ / "audio";
  FolderNames names;
  std::set<std::string> copied;  // recordings already in the bundle, by their stored path
  for (const auto& selection : input_.selected_transcriptions) {
    const auto row = rows.find(selection.id);
    if (row == rows.end()) {
      warnings_.push_back(
          fmt::format("Selected transcription {} was not found in local history.", selection.id));
      continue;
    }
    TranscriptionSelectionSnapshot snapshot;
    snapshot.row = row->second;
    std::optional<std::string> recording;
    // A blank path counts as no recording. If audio was requested for such a row, no warning
    // follows, because the warning below needs a path that turned out to be unusable.
    if (row->second.audio_path && !env::is_blank(*row->second.audio_path)) recording = row->second.audio_path;
    std::error_code ec;
    const bool available = recording && is_local_audio(*recording);
    snapshot.include_audio = selection.include_audio;
    // Availability is noted even when the user didn't ask for the audio, so the snapshot can tell
    // "not wanted" from "not there".
    if (!selection.include_audio) {
      snapshot.audio_available = available;
    } else if (available) {
      snapshot.audio_available = snapshot.audio_included = true;
      // insert() reports true only for the first use of a path. If two selections share a
      // recording, both snapshots say it is included but the file is copied and listed once, under
      // a name built from the first selection's id.
      if (copied.insert(*recording).second) {
        if (auto made = make_folder(audio); !made.ok()) return made;
        const fs::path target = audio / names.claim(audio_file_name(utf8::to_path(*recording), selection.id));
        fs::copy_file(utf8::to_path(*recording), target, fs::copy_options::overwrite_existing, ec);
        if (ec) return Err{ec.message()};
        if (auto listed = record_file(manifest_.attachments.audio, target, staging_); !listed.ok())
          return listed;
      }
    } else if (recording) {
      warnings_.push_back(fmt::format(
          "Audio for transcription {} was requested but is not available locally.", selection.id));
    }
    manifest_.selected.push_back(std::move(snapshot));
  }
  return write_pretty_json_file(transcriptions / "selected.json", selection_list_json(manifest_.selected));
}

Result<void> BundleBuilder::add_logs(const std::optional<std::string>& log_dir) {
  // No folder is silent; a folder that is named but can't be found gets a warning, since a setting
  // then points nowhere.
  if (!log_dir || env::is_blank(*log_dir)) return {};
  std::error_code ec;
  if (!fs::exists(utf8::to_path(*log_dir), ec)) {
    warnings_.push_back("Log directory does not exist: " + *log_dir);
    return {};
  }
  const fs::path folder = staging_ / "logs";
  if (auto made = make_folder(folder); !made.ok()) return made;
  // At most three files are taken, and each is copied with a limit of 1048576 bytes, which bounds
  // the raw log material at 3 MiB.
  auto newest = newest_files(utf8::to_path(*log_dir), kMaxLogFiles);
  if (!newest.ok()) return Err{newest.error()};
  FolderNames names;
  for (const auto& log : newest.value()) {
    // The name is cleaned before use, with app.log standing in when no name comes back. Several
    // logs could then want the same name, which is why the result goes through claim().
    const fs::path target =
        folder / names.claim(slugify_file_name(utf8::from_path(log.filename())).value_or("app.log"));
    if (auto copied = copy_file_tail(log, target, kLogTailBytes); !copied.ok()) return copied;
    if (auto listed = record_file(manifest_.attachments.logs, target, staging_); !listed.ok()) return listed;
  }
  return {};
}

// A missing telemetry file is an ordinary case and passes without a warning, unlike a missing log
// folder or store.
Result<void> BundleBuilder::add_telemetry() {
  const fs::path& source = sources_.telemetry_path;
  std::error_code ec;
  if (source.empty() || !fs::exists(source, ec)) return {};
  const fs::path folder = staging_ / "telemetry";
  if (auto made = make_folder(folder); !made.ok()) return made;
  const fs::path target =
      folder / (source.has_filename() ? source.filename() : fs::path("vellorand-telemetry.jsonl"));
  if (auto copied = copy_file_tail(source, target, kTelemetryTailBytes); !copied.ok()) return copied;
  if (auto listed = record_file(manifest_.attachments.telemetry, target, staging_); !listed.ok())
    return listed;
  const auto size = fs::file_size(source, ec);
  // A source of exactly 524288 bytes fits whole and gives no warning; 524289 does. If the size
  // can't be read the warning is skipped, as the copy itself has already succeeded.
  if (!ec && size > kTelemetryTailBytes)
    warnings_.push_back("Telemetry file was truncated to the most recent 512 KiB.");
  return {};
}

// An empty path, a missing file and a path that isn't a file each give their own warning and let
// the report go on. Once a regular file is found, failing to read or write it ends the command.
Result<void> BundleBuilder::add_store() {
  const std::string path(env::trim_unicode(sources_.paths.store_path));
  std::error_code ec;
  if (path.empty()) {
    warnings_.push_back("Settings store path is empty.");
    return {};
  }
  // status() follows links, so a link to a regular file is accepted. If the status can't be
  // determined, exists() is false and the path is reported as missing.
  const auto status = fs::status(utf8::to_path(path), ec);
  if (!fs::exists(status)) {
    warnings_.push_back("Settings store file does not exist: " + path);
    return {};
  }
  if (!fs::is_regular_file(status)) {
    warnings_.push_back("Settings store path is not a file: " + path);
    return {};
  }
  const fs::path folder = staging_ / "settings";
  if (auto made = make_folder(folder); !made.ok()) return made;
  const fs::path source = utf8::to_path(path);
  const fs::path target =
      folder / (source.has_filename() ? source.filename() : fs::path("vellorand-store.json"));
  if (auto copied = copy_store_without_credential(source, target); !copied.ok()) return copied;
  return record_file(manifest_.attachments.settings, target, staging_);
}

}  // namespace

BugReportSelectedTranscriptionInput selected_transcription_from_json(const Json& value) {
  const json::RecordReader r(value, std::string(kSelectedRecord), {"id", "includeAudio"});
  // Members of a braced list are evaluated from left to right, so when both keys are missing the
  // error is about "id".
  return {r.required<std::int64_t>("id"), r.required<bool>("includeAudio")};
}

BugReportImageInput image_input_from_json(const Json& value) {
  const json::RecordReader r(value, std::string(kImageRecord),
                             {"filename", "mimeType", "bytesBase64", "sizeBytes"});
  BugReportImageInput out;
  out.filename = r.required<std::string>("filename");
  out.mime_type = r.required<std::string>("mimeType");
  out.bytes_base64 = r.required<std::string>("bytesBase64");
  // The only optional key of an image; without it add_screenshots has nothing to compare and skips
  // the size check.
  out.size_bytes = r.optional<std::uint64_t>("sizeBytes");
  return out;
}

CreateBugReportBundleInput create_bug_report_bundle_input_from_json(const Json& value) {
  const json::RecordReader r(value, std::string(kInputRecord),
                             {"title", "description", "locale", "selectedTranscriptions", "clipboardImages"});
  CreateBugReportBundleInput out;
  out.title = r.required<std::string>("title");
  out.description = r.required<std::string>("description");
  out.locale = r.required<std::string>("locale");
  out.selected_transcriptions =
      read_list(r, "selectedTranscriptions", kInputRecord, &selected_transcription_from_json);
  out.clipboard_images = read_list(r, "clipboardImages", kInputRecord, &image_input_from_json);
  return out;
}

// The reply's keys keep the order of these assignments, because the ordered JSON type preserves
// insertion order.
json::OrderedJson to_json(const CreateBugReportBundleResult& r) {
  json::OrderedJson out = json::OrderedJson::object();
  out["reportId"] = r.report_id;
  out["zipPath"] = r.zip_path;
  out["zipSizeBytes"] = r.zip_size_bytes;
  out["subject"] = r.subject;
  out["bodyText"] = r.body_text;
  out["warnings"] = r.warnings;
  return out;
}

Result<void> check_bundle_size(std::uint64_t size) {
  if (size <= kMaxBundleBytes) return {};
  return Err{fmt::format(
      "Bug report bundle is too large ({} bytes). Remove audio samples or screenshots and try again.", size)};
}

Json mock_version_document() {
  return Json{{"version", "mock-backend-v0.0.0"}, {"mock", true}};
}

std::string backend_label(const Json& version) {
  if (version.is_object()) {
    // A member that isn't a string is passed over: {"version": 3, "git_ref": "abc"} gives "abc",
    // and an {"error": text} document gives "unknown".
    for (const char* key : {"version", "git_ref"}) {
      const auto it = version.find(key);
      if (it != version.end() && it->is_string()) return it->get<std::string>();
    }
  }
  return "unknown";
}

Result<CreateBugReportBundleResult> create_bug_report_bundle(const CreateBugReportBundleInput& input,
                                                             const BundleSources& sources) {
  // The builder is a temporary that lives until run() returns, so its references to both arguments
  // stay valid.
  return BundleBuilder(input, sources).run();
}

}  // namespace vellorand::bug_report
