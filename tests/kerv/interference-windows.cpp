#include <gtest/gtest.h>
#include <windows.h>

#include "base/unique_handle.h"
#include "interference.h"

namespace kerv_e2e {

void end_process_now(std::int64_t pid) {
  ASSERT_GT(pid, 0);
  const base::UniqueHandle process{
      ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid))};
  ASSERT_TRUE(process) << "cannot open process " << pid << ": " << ::GetLastError();
  EXPECT_TRUE(::TerminateProcess(process.get(), 1));
  ::WaitForSingleObject(process.get(), 10000);
}

// The message, made and held open by this process with no sharing at all.
struct UnreadableMessage::Hold {
  base::UniqueHandle file;
};

UnreadableMessage::UnreadableMessage(std::int64_t, const std::filesystem::path& file,
                                     std::string_view body)
    : hold_(std::make_unique<Hold>()) {
  hold_->file.reset(::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!hold_->file) {
    ADD_FAILURE() << "cannot make " << file << ": " << ::GetLastError();
    return;
  }
  DWORD wrote = 0;
  EXPECT_TRUE(::WriteFile(hold_->file.get(), body.data(), static_cast<DWORD>(body.size()), &wrote,
                          nullptr));
}

UnreadableMessage::~UnreadableMessage() { release(); }

void UnreadableMessage::release() {
  if (hold_) hold_->file.reset();
}

// Windows has no limit of a process's file sizes to play a full disk with.
std::vector<UnsavableCursor> unsavable_cursors_of_this_system() { return {}; }

}  // namespace kerv_e2e
