#include <windows.h>

#include <cstddef>
#include <cstring>

#include "base/system_error.h"
#include "base/text.h"
#include "base/win32.h"
#include "kerv/os/arrival_watch.h"

namespace kerv {

// One directory change read kept in flight: the system writes into buffer and sets the event (the
// watch's handle) when it completes. On the heap, so that moving the watch moves none of it.
struct ArrivalWatch::Pending {
  base::UniqueHandle dir;  // the watched directory, opened for overlapped reads
  OVERLAPPED overlapped{};
  alignas(DWORD) char buffer[64 * 1024];
  bool reading = false;

  Pending() = default;
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  ~Pending() {
    // The system must be done with buffer before it goes.
    if (reading && ::CancelIoEx(dir.get(), &overlapped)) {
      DWORD ignored = 0;
      ::GetOverlappedResult(dir.get(), &overlapped, &ignored, TRUE);
    }
  }

  // Starts the next read; a file created in or renamed into the directory completes it.
  std::error_code start() {
    reading =
        ::ReadDirectoryChangesW(dir.get(), buffer, sizeof buffer, FALSE,
                                FILE_NOTIFY_CHANGE_FILE_NAME, nullptr, &overlapped, nullptr) != 0;
    return reading ? std::error_code{} : base::last_system_error();
  }
};

ArrivalWatch::ArrivalWatch(UniqueNative handle, std::unique_ptr<Pending> pending)
    : handle_(std::move(handle)), pending_(std::move(pending)) {}
ArrivalWatch::ArrivalWatch(ArrivalWatch&& other) noexcept = default;
ArrivalWatch::~ArrivalWatch() = default;

std::optional<ArrivalWatch> ArrivalWatch::open(NativeHandle dir, std::error_code& error) {
  // Manual reset: it stays set until the next read starts, so a wait that comes late sees it.
  UniqueNative event{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  if (!event) {
    error = base::last_system_error();
    return std::nullopt;
  }
  auto pending = std::make_unique<Pending>();
  // Opened again from the handle, not the path: the watch lands on the directory that was opened.
  pending->dir.reset(::ReOpenFile(base::as_handle(dir), FILE_LIST_DIRECTORY,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED));
  if (!pending->dir) {
    error = base::last_system_error();
    return std::nullopt;
  }
  pending->overlapped.hEvent = base::as_handle(event.get());
  if (auto start_error = pending->start()) {
    error = start_error;
    return std::nullopt;
  }
  return ArrivalWatch{std::move(event), std::move(pending)};
}

ArrivalWatch::Arrivals ArrivalWatch::take() {
  Arrivals arrivals;
  Pending& pending = *pending_;
  // Every read that has completed, each followed by the next, until one is still in flight.
  for (int round = 0; round < 64 && pending.reading; ++round) {
    DWORD got = 0;
    if (!::GetOverlappedResult(pending.dir.get(), &pending.overlapped, &got, FALSE)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_IO_INCOMPLETE) return arrivals;
      pending.reading = false;
      if (code == ERROR_NOTIFY_ENUM_DIR) {
        arrivals.overflowed = true;
      } else {
        // The directory went away (removed, or its volume) or can no longer be read.
        arrivals.gone = true;
        return arrivals;
      }
    } else if (got == 0) {
      // More changed than the buffer holds: the system kept none of them.
      arrivals.overflowed = true;
    } else {
      for (DWORD at = 0; at + sizeof(FILE_NOTIFY_INFORMATION) <= got;) {
        FILE_NOTIFY_INFORMATION info{};
        std::memcpy(&info, pending.buffer + at, sizeof info);
        // The name runs on past the struct's one-character array.
        const std::size_t name_at = at + offsetof(FILE_NOTIFY_INFORMATION, FileName);
        if (name_at + info.FileNameLength > got) break;
        if (info.Action == FILE_ACTION_ADDED || info.Action == FILE_ACTION_RENAMED_NEW_NAME) {
          std::wstring name(info.FileNameLength / sizeof(wchar_t), L'\0');
          std::memcpy(name.data(), pending.buffer + name_at, name.size() * sizeof(wchar_t));
          arrivals.names.push_back(base::to_utf8(name));
        }
        if (info.NextEntryOffset == 0) break;
        at += info.NextEntryOffset;
      }
    }
    if (pending.start()) {
      arrivals.gone = true;
      return arrivals;
    }
  }
  return arrivals;
}

}  // namespace kerv
