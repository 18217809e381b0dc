/*
 * Turns a program path and its labels into the text of a desktop entry, puts that text on disk in
 * one step and reads it back to tell whether start at login is on. Command arguments pass through
 * two layers, quoting and then string escaping, while plain values such as labels get only the
 * second. A formatting step can refuse its input, and set_enabled writes only after the whole text
 * has been built, so a refused path leaves an existing entry as it was. The file is the only
 * record of on or off; the object holds no flag of its own.
 */
#include "login_item/autostart_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "common/utf8.h"

namespace ov {
namespace {

// One of these characters is enough to put the whole argument in quotes. '%' is not among them
// because it is doubled with or without quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

Result<std::string> quote_argument(const std::string& arg) {
  // GLib reads the Exec line only as UTF-8: written raw, the entry would start nothing.
  if (!is_valid_utf8(arg)) return fail("a path that is not UTF-8 cannot be written in an Exec line");
  std::string out;
  // An empty argument has to be written as a pair of quotes, or it would vanish between the
  // separating spaces.
  bool quote = arg.empty();
  for (unsigned char c : arg) {
    // The byte is unsigned here so that the bytes of multi-byte UTF-8 characters, 0x80 and up,
    // cannot compare as negative and pass for control characters.
    if (c < 0x20 || c == 0x7f) return fail("a control character cannot be written in an Exec line");
    if (kReserved.find(static_cast<char>(c)) != std::string_view::npos) quote = true;
  }
  for (char c : arg) {
    // The first loop must have settled the quoting for the whole argument by now: a '$' late in
    // the path also decides how a '"' before it is written.
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c == '%' ? std::string("%%") : std::string(1, c);
  }
  return quote ? "\"" + out + "\"" : out;
}

}  // namespace

Result<std::string> string_value(std::string_view text) {
  if (!is_valid_utf8(text)) return fail("text that is not UTF-8 cannot be written in an entry");
  std::string value;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return fail("a control character cannot be written in an entry");
    if (c == '\\') value += "\\\\";
    else if (c == ' ' && i == 0) value += "\\s";  // a leading space would be read as padding
    else value += static_cast<char>(c);
  }
  return value;
}

Result<std::string> exec_value(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& arg : argv) {
    auto quoted = quote_argument(arg);
    if (!quoted) return quoted.error();
    // An empty first argument is already two quote characters by now, so the line is empty only
    // before the first argument.
    if (!line.empty()) line += ' ';
    line += *quoted;
  }
  // The string-value escape comes on top of the quoting: every backslash is doubled.
  std::string value;
  // For example /back\slash is quoted with two backslashes and leaves here with four.
  for (char c : line) value += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return value;
}

// Undoes the two layers in reverse order. The escapes must be gone from the whole line before it
// is split, because they can yield the spaces, backslashes and quotes that the second loop
// interprets.
Result<std::vector<std::string>> parse_exec_value(std::string_view value) {
  std::string line;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      line += value[i];
      continue;
    }
    if (++i == value.size()) return fail("a lone backslash ends the value");
    switch (value[i]) {
      case 's': line += ' '; break;
      case 'n': line += '\n'; break;
      case 't': line += '\t'; break;
      case 'r': line += '\r'; break;
      case '\\': line += '\\'; break;
      default: return fail("unknown escape in the value");
    }
  }
  std::vector<std::string> argv;
  std::string current;
  // Tells an empty argument from none: a pair of quotes sets it while current stays empty, so an
  // empty string is pushed, whereas a run of spaces pushes nothing.
  bool in_arg = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == ' ') {
      if (in_arg) argv.push_back(std::exchange(current, {}));
      in_arg = false;
    } else if (c == '"') {
      in_arg = true;
      // Ends with i on the closing quote, which the outer loop then steps over. The argument stays
      // open, so text directly after the quote still belongs to it.
      for (++i;; ++i) {
        if (i == line.size()) return fail("an unterminated quote");
        if (line[i] == '"') break;
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        if (line[i] == '%' && i + 1 < line.size() && line[i + 1] == '%') ++i;
        current += line[i];
      }
    } else {
      in_arg = true;
      // Only a doubled '%' is folded; a single one is kept as it stands, so field codes come back
      // as plain text.
      if (c == '%' && i + 1 < line.size() && line[i + 1] == '%') ++i;
      current += line[i];
    }
  }
  if (in_arg) argv.push_back(current);
  return argv;
}

Result<std::string> autostart_entry_text(const std::string& executable, const EntryLabels& labels) {
  // The path is written by two rules: Exec is a command line and needs the quoting, while TryExec
  // holds one path and gets only the string escape.
  auto exec = exec_value({executable, "--hidden"});
  if (!exec) return exec.error();
  // With TryExec a login skips the entry once the program is gone (a deleted build folder)
  // instead of trying to start it.
  auto try_exec = string_value(executable);
  if (!try_exec) return try_exec.error();
  auto described = label_lines(labels);
  if (!described) return described.error();
  return "[Desktop Entry]\nType=Application\nName=Orvanel\n" + *described + "TryExec=" + *try_exec +
         "\nExec=" + *exec + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

Result<std::string> label_lines(const EntryLabels& labels) {
  std::string lines;
  // Translations are written only beside a plain Comment; without one, labels.comments is ignored.
  if (!labels.comment.empty()) {
    auto comment = string_value(labels.comment);
    if (!comment) return comment.error();
    lines += "Comment=" + *comment + "\n";
    for (const auto& [locale, text] : labels.comments) {
      auto translated = string_value(text);
      if (!translated) return translated.error();
      lines += "Comment[" + locale + "]=" + *translated + "\n";
    }
  }
  if (!labels.icon.empty()) {
    auto icon = string_value(labels.icon);
    if (!icon) return icon.error();
    lines += "Icon=" + *icon + "\n";
  }
  return lines;
}

Status replace_file(const std::string& path, std::string_view bytes) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  if (ec) return fail(ec.message());
  // The temporary file sits in the target's own folder because rename cannot cross file systems.
  // mkostemp replaces the X's in place, so tmp holds the real name afterwards.
  std::string tmp = path + ".XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // mkostemp creates the file with mode 0600, hence the fchmod. The fsync comes before the rename
  // so that the final name does not point at data that has yet to reach the disk.
  bool ok = written == bytes.size() && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
  int saved = errno;
  // close stands first in the expression so that the descriptor is released even when an earlier
  // step failed.
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    // ok still being true means the rename failed, and its errno must be taken before unlink can
    // change it.
    if (ok) saved = errno;
    ::unlink(tmp.c_str());
    return fail(std::strerror(saved));
  }
  return {};
}

AutostartEntry::AutostartEntry(std::string file_path, std::string executable, EntryLabels labels)
    : path_(std::move(file_path)), executable_(std::move(executable)), labels_(std::move(labels)) {}

Result<std::string> AutostartEntry::default_path(std::string_view bundle_id) {
  std::string config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    config = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    config = std::string(home) + "/.config";
  } else {
    return fail("the home folder is unknown");
  }
  return config + "/autostart/" + std::string(bundle_id) + ".desktop";
}

Status AutostartEntry::set_enabled(bool enabled) {
  if (!enabled) {
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return fail(std::strerror(errno));
    return {};
  }
  auto text = autostart_entry_text(executable_, labels_);
  if (!text) return text.error();
  return replace_file(path_, *text);
}

Result<bool> AutostartEntry::enabled() const {
  std::ifstream in(path_);
  // A missing file means off; another failure to open is reported instead of being taken for off.
  if (!in) return errno == ENOENT ? Result<bool>(false) : Result<bool>(fail(std::strerror(errno)));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An entry that is not UTF-8 (an older build wrote such paths raw) starts nothing: GLib cannot
  // read its Exec line.
  if (!is_valid_utf8(text)) return false;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

}  // namespace ov
