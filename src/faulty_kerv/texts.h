#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// What the faulty kerv writes (but how its trampoline says a failed start: handover_failure.h),
// and the limits of its faulty forms, each once: the double writes
// and keeps them, and the self-test's rows expect them in the checks' messages. Its output never
// carries a path or a process id (the target is named by its file name), so the messages come out
// the same on every run.
namespace faulty_kerv::texts {

// The name the double gives the copy it forwards to: its file name.
inline constexpr std::string_view TARGET = "kerv.exe";

// The trampoline's marker, before the target's name, and its faulty forms.
inline constexpr std::string_view MARKER = "HANDOFF: trampoline -> ";
inline constexpr std::string_view MARKER_MISSPELT = "HANDOFF: trampoline-> ";
inline constexpr std::string_view MARKER_CAPITALISED = "HANDOFF: Trampoline -> ";
inline constexpr std::string_view MARKER_WITHOUT_TARGET = "HANDOFF: trampoline -> newer copy";
inline constexpr std::string_view MARKER_SPLIT_BY_INVALID_BYTE =
    "HANDOFF: tramp\xff"
    "oline -> ";
// The marker broken over two lines: the first line, and the start of the second.
inline constexpr std::string_view MARKER_BROKEN_FIRST = "HANDOFF: trampoline";
inline constexpr std::string_view MARKER_BROKEN_SECOND = "-> ";
// A line of the trampoline's own beside its marker.
inline constexpr std::string_view SAYS_MORE = "kerv: handing the run over to a newer copy";

// The marker line as the double writes it for its target.
inline std::string marker_line() { return std::string(MARKER) + std::string(TARGET) + "\n"; }

// The limits of the trampoline's faulty forms, which the messages show: the output it relays
// (what a pipe holds on Linux), the arguments an array of its own holds, the bytes of an argument
// that a buffer of its own keeps.
inline constexpr std::size_t RELAYED_OUTPUT_BYTES = std::size_t{64} << 10;
inline constexpr std::size_t KEPT_ARGUMENTS = 8;
inline constexpr std::size_t ARGUMENT_BUFFER_BYTES = 255;

// whoami without KERV_ID.
inline constexpr std::string_view ANONYMOUS = "anonymous";

// --help and its faulty forms.
inline constexpr std::string_view USAGE_WITHOUT_BANNER = "Usage: kerv <command>";
inline constexpr std::string_view BANNER_MISSPELT = "Revuzar Kerv messaging";
inline constexpr std::string_view BANNER_FIRST_PART = "Revuzar kerv";
inline constexpr std::string_view BANNER_SECOND_PART = " messaging";

// list, and its faulty forms.
inline constexpr std::string_view LIST_HINT = "No online listeners. Pass --all to include offline.";
inline constexpr std::string_view LIST_HINT_MISSPELT =
    "No online listeners. Pass -all to include offline.";
inline constexpr std::string_view LIST_MENTIONS_TRAMPOLINE = "trampoline: nothing to forward";
inline constexpr std::string_view LIST_OTHER_HANDOFF_TEXT = "HANDOFF:none pending";
inline constexpr std::string_view DAEMON_NOT_STARTED = "kerv: the daemon's spawn failed";
inline constexpr std::string_view MANIFEST_UNUSABLE = "kerv: cannot use the plugin manifest";
inline constexpr std::string_view MANIFEST_UNREADABLE = "kerv: cannot read the plugin manifest";

// The guard's notices.
inline constexpr std::string_view GUARD_NOTICE = "trampoline guarded: not forwarding";
inline constexpr std::string_view GUARD_NOTICE_CAPITALISED = "Trampoline guarded: not forwarding";

// The duplicate guard: before and after the listener's name.
inline constexpr std::string_view DUPLICATE_BEFORE = "DUPLICATE: listener ";
inline constexpr std::string_view DUPLICATE_MISSPELT_BEFORE = "Duplicate: listener ";
inline constexpr std::string_view DUPLICATE_AFTER = " is already live";

// The polls' markers, before the listener's name, and the stdio relay's after it.
inline constexpr std::string_view BUBBLE = "HANDOFF_BUBBLE:";
inline constexpr std::string_view BUBBLE_LOWERCASE = "handoff_bubble:";
inline constexpr std::string_view DEFER = "HANDOFF_DEFER:";
inline constexpr std::string_view RELAY_AFTER_NAME = " target=kerv.exe";
inline constexpr std::string_view IN_LONGER_LINE_BEFORE = "kerv: ";
inline constexpr std::string_view BUBBLE_IN_LONGER_LINE_AFTER = " (deferring to the chain root)";
inline constexpr std::string_view DEFER_IN_LONGER_LINE_AFTER = " (deferring to the wrapper)";
inline constexpr std::string_view PULSE = "PULSE_TRIGGER";

}  // namespace faulty_kerv::texts
