#include "handoff/path_equality.h"

#include <cstddef>
#include <string_view>

namespace handoff {
namespace {

constexpr std::string_view VERBATIM_MARK = R"(\\?\)";
constexpr std::string_view VERBATIM_UNC_MARK = R"(UNC\)";

enum class PrefixKind : unsigned char { none, disk, unc, verbatim, verbatim_disk, verbatim_unc };

// The prefix of a Windows path: a drive, a network share, or one of their verbatim forms.
struct Prefix {
  PrefixKind kind = PrefixKind::none;
  std::string_view first;   // share server, or the verbatim prefix name
  std::string_view second;  // share name
  char drive = 0;           // upper case, so that the letter compares without regard to case
  std::size_t length = 0;   // bytes of the path text the prefix takes

  bool is_verbatim() const noexcept {
    return kind == PrefixKind::verbatim || kind == PrefixKind::verbatim_disk ||
           kind == PrefixKind::verbatim_unc;
  }

  friend bool operator==(const Prefix& a, const Prefix& b) noexcept {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
      case PrefixKind::none:
        return true;
      case PrefixKind::disk:
      case PrefixKind::verbatim_disk:
        return a.drive == b.drive;
      case PrefixKind::verbatim:
        return a.first == b.first;
      case PrefixKind::unc:
      case PrefixKind::verbatim_unc:
        return a.first == b.first && a.second == b.second;
    }
    return false;
  }
};

constexpr bool is_ascii_letter(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr char to_upper_ascii(char c) noexcept {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr bool is_windows_separator(char c) noexcept { return c == '/' || c == '\\'; }

// The text up to the first separator; verbatim text is split at '\' only.
constexpr std::string_view leading_name(std::string_view text, bool verbatim) noexcept {
  std::size_t end = 0;
  while (end < text.size() && !(verbatim ? text[end] == '\\' : is_windows_separator(text[end]))) {
    ++end;
  }
  return text.substr(0, end);
}

constexpr bool starts_with_drive(std::string_view text) noexcept {
  return text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':';
}

Prefix parse_windows_prefix(std::string_view path) noexcept {
  Prefix prefix;
  if (path.starts_with(VERBATIM_MARK)) {
    std::string_view rest = path.substr(VERBATIM_MARK.size());
    if (rest.starts_with(VERBATIM_UNC_MARK)) {
      rest.remove_prefix(VERBATIM_UNC_MARK.size());
      prefix.kind = PrefixKind::verbatim_unc;
      prefix.first = leading_name(rest, true);
      rest.remove_prefix(prefix.first.size());
      if (!rest.empty()) rest.remove_prefix(1);
      prefix.second = leading_name(rest, true);
      prefix.length = VERBATIM_MARK.size() + VERBATIM_UNC_MARK.size() + prefix.first.size() +
                      (prefix.second.empty() ? 0 : 1 + prefix.second.size());
    } else if (starts_with_drive(rest) && (rest.size() == 2 || rest[2] == '\\')) {
      // Only an exact "X:" counts as a verbatim drive; "\\?\C:x" is a verbatim name.
      prefix.kind = PrefixKind::verbatim_disk;
      prefix.drive = to_upper_ascii(rest[0]);
      prefix.length = VERBATIM_MARK.size() + 2;
    } else {
      prefix.kind = PrefixKind::verbatim;
      prefix.first = leading_name(rest, true);
      prefix.length = VERBATIM_MARK.size() + prefix.first.size();
    }
  } else if (path.size() >= 2 && is_windows_separator(path[0]) && is_windows_separator(path[1])) {
    std::string_view rest = path.substr(2);
    const std::string_view server = leading_name(rest, false);
    rest.remove_prefix(server.size());
    if (!rest.empty()) rest.remove_prefix(1);
    const std::string_view share = leading_name(rest, false);
    // Without both a server and a share the leading separators are an ordinary root.
    if (!server.empty() && !share.empty()) {
      prefix.kind = PrefixKind::unc;
      prefix.first = server;
      prefix.second = share;
      prefix.length = 2 + server.size() + 1 + share.size();
    }
  } else if (starts_with_drive(path)) {
    prefix.kind = PrefixKind::disk;
    prefix.drive = to_upper_ascii(path[0]);
    prefix.length = 2;
  }
  return prefix;
}

// Walks the components of one path text front to back without copying it.
class ComponentCursor {
 public:
  ComponentCursor(std::string_view path, PathSyntax syntax) noexcept {
    if (syntax == PathSyntax::windows) {
      prefix_ = parse_windows_prefix(path);
      separator_ = '\\';
      other_separator_ = prefix_.is_verbatim() ? '\\' : '/';
    }
    rest_ = path.substr(prefix_.length);
    // A verbatim prefix always ends at a backslash or at the end, so this test suits it too.
    const bool physical_root =
        !rest_.empty() &&
        (rest_.front() == '/' || (syntax == PathSyntax::windows && rest_.front() == '\\'));
    // A share is absolute even when no separator follows it.
    has_root_ = physical_root || prefix_.kind == PrefixKind::unc;
    // A rootless path keeps a leading "."; a verbatim path keeps every "." anyway.
    const bool rootless =
        !physical_root && (prefix_.kind == PrefixKind::none || prefix_.kind == PrefixKind::disk);
    if (rootless && !rest_.empty() && rest_.front() == '.' &&
        (rest_.size() == 1 || is_separator(rest_[1]))) {
      leading_dot_ = true;
      rest_.remove_prefix(1);
    }
  }

  bool same_start(const ComponentCursor& other) const noexcept {
    return prefix_ == other.prefix_ && has_root_ == other.has_root_ &&
           leading_dot_ == other.leading_dot_;
  }

  // Moves to the next name after the prefix, root and leading "."; false at the end.
  bool next(std::string_view& name) noexcept {
    const char* position = rest_.data();
    const char* const end = position + rest_.size();
    for (;;) {
      while (position != end && is_separator(*position)) ++position;
      if (position == end) {
        rest_ = {};
        return false;
      }
      const char* const start = position;
      while (position != end && !is_separator(*position)) ++position;
      name = std::string_view(start, static_cast<std::size_t>(position - start));
      if (name != "." || prefix_.is_verbatim()) {
        rest_ = std::string_view(position, static_cast<std::size_t>(end - position));
        return true;
      }
    }
  }

 private:
  bool is_separator(char c) const noexcept { return c == separator_ || c == other_separator_; }

  Prefix prefix_;
  char separator_ = '/';
  char other_separator_ = '/';
  std::string_view rest_;
  bool has_root_ = false;
  bool leading_dot_ = false;
};

}  // namespace

bool is_absolute_path(std::string_view path, PathSyntax syntax) noexcept {
  if (syntax == PathSyntax::posix) return path.starts_with('/');
  const Prefix prefix = parse_windows_prefix(path);
  // "\x" lies on the current drive and "C:x" below that drive's current directory.
  if (prefix.kind == PrefixKind::none) return false;
  if (prefix.kind != PrefixKind::disk) return true;
  return path.size() > prefix.length && is_windows_separator(path[prefix.length]);
}

bool literal_path_equal(std::string_view a, std::string_view b, PathSyntax syntax) noexcept {
  if (a == b) return true;
  ComponentCursor cursor_a(a, syntax);
  ComponentCursor cursor_b(b, syntax);
  if (!cursor_a.same_start(cursor_b)) return false;
  std::string_view name_a;
  std::string_view name_b;
  for (;;) {
    const bool more_a = cursor_a.next(name_a);
    const bool more_b = cursor_b.next(name_b);
    if (more_a != more_b) return false;
    if (!more_a) return true;
    if (name_a != name_b) return false;
  }
}

}  // namespace handoff
