#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

// The two operations that settle where and whether kerv hands its run over to another copy of
// itself, and the JSON reading the second rests on. The two are pure: they never throw, never
// print, and keep nothing of their inputs.
namespace handoff {

using Json = nlohmann::json;

// True when a and b name the same file: first by literal component equality of the two paths (no
// file-system access when that settles it), then by comparing both canonical resolutions, each
// always attempted. Any case that cannot be settled gives false.
bool is_same_file(const std::filesystem::path& a, const std::filesystem::path& b) noexcept;

// A manifest's text read as standard JSON (RFC 8259) holding one value, with nothing but white
// space after it; discarded when it is not. The reader alone takes a NUL byte for the end of its
// input, and so takes a value followed by a NUL and anything after it: no NUL can stand in JSON
// text (not between its tokens, not raw in a string), so a text that holds one is refused here.
// Values nested deeper than the manifest rule ever looks are read and left out of the document,
// so that however a text nests, its document costs no more than its first levels. May throw only
// std::bad_alloc.
Json parse_manifest(std::string_view text);

// The installPath of the first install record of the qel@mirvox plugin in a parsed plugin manifest,
// as a view into the document's own string, or nothing when any step of the way is missing or of
// the wrong type.
std::optional<std::string_view> extract_install_path(const Json& manifest) noexcept;

}  // namespace handoff
