#include "faulty_kerv/handoff_state.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <vector>

#include "base/path_text.h"
#include "handoff/handoff.h"
#include "handoff/path_equality.h"
#include "kerv/os/file_io.h"

namespace faulty_kerv {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Larger than any manifest the checks write but one; read as kerv reads one.
constexpr std::size_t MAX_MANIFEST_BYTES = std::size_t{4} << 20;
// Where a reader that recurses once per level of nesting would have run out of stack.
constexpr std::size_t CRASH_DEPTH = 10'000;

// How deep the text's arrays and objects nest, strings passed over.
std::size_t nesting_depth(std::string_view text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// The manifest parsed as the run's reader parses it; discarded where that reader refuses it.
Json parsed(const std::string& text, Fault fault) {
  switch (fault) {
    case Fault::json_comments_ignored:
      return Json::parse(text, nullptr, false, /*ignore_comments=*/true);
    case Fault::json_read_to_first_value: {
      // A stream gives one value and leaves the rest of the text unread.
      std::istringstream in(text);
      Json document;
      try {
        in >> document;
      } catch (const Json::exception&) {
        return Json(Json::value_t::discarded);
      }
      return document;
    }
    case Fault::json_mended:
      return Json::parse(mended_json(text), nullptr, false);
    case Fault::first_of_repeated_keys_kept: {
      // The keys seen so far in each open object, by depth; a key seen before is not kept.
      std::vector<std::set<std::string>> seen;
      const Json::parser_callback_t keep_first = [&seen](int depth, Json::parse_event_t event,
                                                         Json& value) {
        const auto level = static_cast<std::size_t>(depth);
        if (event == Json::parse_event_t::object_start) {
          seen.resize(std::max(seen.size(), level + 2));
          seen[level + 1].clear();
        } else if (event == Json::parse_event_t::key) {
          seen.resize(std::max(seen.size(), level + 1));
          return seen[level].insert(value.get<std::string>()).second;
        }
        return true;
      };
      return Json::parse(text, keep_first, false);
    }
    default:
      return Json::parse(text, nullptr, false);
  }
}

bool same_letters(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// The member `key` of `value` as the run's reader finds it; null when it finds none.
const Json* member(const Json* value, std::string_view key, Fault fault) {
  if (fault == Fault::containers_either_way) {
    // An array where an object belongs: its first element is taken for the object.
    while (value != nullptr && value->is_array() && !value->empty()) value = &value->front();
  }
  if (value == nullptr || !value->is_object()) return nullptr;
  for (const auto& [name, item] : value->items()) {
    if (name == key || (fault == Fault::keys_in_any_letter_case && same_letters(name, key))) {
      return &item;
    }
  }
  return nullptr;
}

// The install paths that the run's reader takes from the manifest, the one it uses first: the
// first record's alone, unless a fault of its reading takes another or goes on to later ones.
std::vector<std::string> install_paths(const Json& document, Fault fault) {
  if (fault == Fault::version_2_required) {
    const Json* version = member(&document, "version", fault);
    if (version == nullptr || *version != 2) return {};
  }
  const Json* records = member(member(&document, "plugins", fault), "qel@mirvox", fault);
  std::vector<const Json*> list;
  if (records != nullptr && records->is_array()) {
    for (const Json& record : *records) list.push_back(&record);
  } else if (records != nullptr && records->is_object() && fault == Fault::containers_either_way) {
    list.push_back(records);  // an object where the records belong: taken for the one record
  }
  if (list.empty()) return {};
  if (fault == Fault::last_record_taken) list.erase(list.begin(), list.end() - 1);
  std::vector<std::string> paths;
  for (const Json* record : list) {
    const Json* path = member(record, "installPath", fault);
    const bool is_text = path != nullptr && path->is_string();
    if (fault == Fault::record_without_install_path_passed_over) {
      // Every record that gives a path, in order: the first of them is taken.
      if (is_text && !path->get_ref<const std::string&>().empty()) {
        paths.push_back(path->get<std::string>());
      }
      continue;
    }
    if (!is_text) break;  // the rule ends here, with nothing
    paths.push_back(path->get<std::string>());
    if (fault != Fault::record_without_kerv_passed_over) break;
  }
  return paths;
}

// Whether the manifest is there but cannot be read as a file by this user.
bool unreadable(const fs::path& manifest_file) {
  std::error_code error;
  if (!fs::exists(manifest_file, error)) return false;
  return fs::is_directory(manifest_file, error) ||
         !std::ifstream(manifest_file, std::ios::binary).is_open();
}

// By the same-file rule; under its faults, by the text of the two paths alone: their components,
// or the texts as they are.
bool is_running_program(const fs::path& target, const fs::path& running_exe, Fault fault) {
  if (fault == Fault::same_file_by_exact_text) {
    return base::path_text(target) == base::path_text(running_exe);
  }
  if (fault == Fault::same_file_by_path_text) {
    return handoff::literal_path_equal(base::path_text(target), base::path_text(running_exe),
                                       handoff::NATIVE_PATH_SYNTAX);
  }
  return handoff::is_same_file(target, running_exe);
}

}  // namespace

HandoffState read_handoff_state(const fs::path& manifest_file, const fs::path& running_exe,
                                Fault fault) {
  HandoffState state;
  const std::size_t bound = fault == Fault::manifest_size_unbounded
                                ? std::numeric_limits<std::size_t>::max()
                                : MAX_MANIFEST_BYTES;
  const auto text = kerv::read_regular_file(manifest_file, bound);
  if (!text) {
    if (unreadable(manifest_file)) state.manifest = Manifest::unreadable;
    return state;
  }
  state.manifest = Manifest::unusable;
  state.crashed = (fault == Fault::empty_manifest_crashes && text->empty()) ||
                  (fault == Fault::deep_manifest_crashes && nesting_depth(*text) > CRASH_DEPTH);
  const Json document = parsed(*text, fault);
  if (document.is_discarded()) return state;
  const std::vector<std::string> dirs = install_paths(document, fault);
  if (dirs.empty()) return state;

  // A record whose folder holds no kerv.exe is passed over only by the fault that does so.
  std::error_code error;
  std::string chosen = dirs.front();
  if (fault == Fault::record_without_kerv_passed_over) {
    const auto with_binary = std::find_if(dirs.begin(), dirs.end(), [&error](const std::string& d) {
      const auto dir = base::path_from_text(d);
      return dir && fs::exists(*dir / "kerv.exe", error);
    });
    if (with_binary != dirs.end()) chosen = *with_binary;
  }
  const auto dir_path = base::path_from_text(chosen);
  // A relative path would name a folder by the current directory: it names none.
  if (!dir_path || !handoff::is_absolute_path(chosen, handoff::NATIVE_PATH_SYNTAX)) return state;
  state.install_dir = chosen;
  state.target = *dir_path / "kerv.exe";
  if (fault == Fault::same_file_by_exact_text) {
    // Joined as text, a separator between: an install path that ends with one gets two.
    const std::string separator = base::path_text(fs::path("a") / "b").substr(1, 1);
    state.target = base::path_from_text(chosen + separator + "kerv.exe").value_or(state.target);
  }

  const bool has_binary = fs::exists(state.target, error);
  if (!has_binary && fault != Fault::empty_install_dir_pending) {
    state.manifest = Manifest::no_binary;
  } else if (has_binary && is_running_program(state.target, running_exe, fault) &&
             fault != Fault::own_binary_pending) {
    state.manifest = Manifest::own_binary;
  } else {
    state.manifest = Manifest::pending;
  }
  return state;
}

std::string mended_json(std::string_view text) {
  std::string out;
  std::vector<char> closers;  // of the arrays and objects left open, innermost last
  bool value_done = false;    // the first value is whole
  auto drop_trailing_comma = [&out] {
    while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
    if (!out.empty() && out.back() == ',') out.pop_back();
  };
  auto ends_value = [&] { value_done = closers.empty(); };
  std::size_t i = 0;
  while (i < text.size() && !value_done) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\'') {
      out += '"';
      for (++i; i < text.size() && text[i] != c; ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
          out += text[i];
          out += text[++i];
        } else {
          if (text[i] == '"') out += '\\';
          out += text[i];
        }
      }
      out += '"';
      ++i;
      ends_value();
    } else if (c == '/' && next == '/') {
      i = std::min(text.find('\n', i), text.size());
    } else if (c == '/' && next == '*') {
      const std::size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 2;
    } else if (c == '{' || c == '[') {
      closers.push_back(c == '{' ? '}' : ']');
      out += c;
      ++i;
    } else if (c == '}' || c == ']') {
      drop_trailing_comma();
      out += c;
      if (!closers.empty()) closers.pop_back();
      ++i;
      ends_value();
    } else if (c == '+') {
      ++i;
    } else if (std::isdigit(u) || c == '-') {
      if (c == '-') out += text[i++];
      while (i + 1 < text.size() && text[i] == '0' &&
             std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
        ++i;
      }
      while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) ||
                                 text[i] == '.' || text[i] == '-' || text[i] == '+')) {
        out += text[i++];
      }
      ends_value();
    } else if (std::isalpha(u) || c == '_' || c == '$') {
      std::size_t end = i;
      while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) ||
                                   text[end] == '_' || text[end] == '$')) {
        ++end;
      }
      const std::string_view word = text.substr(i, end - i);
      const bool literal = word == "true" || word == "false" || word == "null";
      out += literal ? std::string(word) : "\"" + std::string(word) + "\"";
      i = end;
      ends_value();
    } else {
      out += c;
      ++i;
    }
  }
  while (!closers.empty()) {
    drop_trailing_comma();
    out += closers.back();
    closers.pop_back();
  }
  return out;
}

}  // namespace faulty_kerv
