/*
 * Starts a program suspended, puts it into a new job object that kills its processes when the
 * job's last handle closes, and only then lets it run. The child can inherit no handles but the
 * usable standard ones, which an attribute list names. A failure yields an empty result with the
 * reason in the error parameter, and the handles acquired so far are released by their owners.
 */
#include <algorithm>
#include <iterator>
#include <memory>

#include "base/child_environment.h"
#include "base/command_line.h"
#include "base/job.h"
#include "base/startup_info.h"
#include "base/system_error.h"
#include "base/text.h"

namespace base {

namespace {

constexpr int STARTS_RETRIED_AT_MOST = 3;

// CreateProcessW reads the path and the command line up to the first NUL, so one inside either
// would silently cut it short.
bool holds_nul(const std::filesystem::path& program, const std::vector<std::string>& args) {
  const auto has = [](const std::string& text) { return text.find('\0') != std::string::npos; };
  return program.native().find(L'\0') != std::wstring::npos ||
         std::any_of(args.begin(), args.end(), has);
}

UniqueHandle make_job(std::error_code& error) {
  UniqueHandle job{::CreateJobObjectW(nullptr, nullptr)};
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!job || !::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                         sizeof limits)) {
    // The code is read before reset, which closes a handle and could overwrite it. Dropping the
    // job means the caller has to test only the handle.
    error = last_system_error();
    job.reset();
  }
  return job;
}

// The attribute list that names the only handles a child inherits.
class HandleList {
 public:
  HandleList() = default;
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;
  ~HandleList() {
    if (initialized_) ::DeleteProcThreadAttributeList(list());
  }

  std::error_code init(std::vector<HANDLE> handles) {
    // The attribute list keeps a pointer to the handle array, not a copy, so the array has to live
    // in a member until the process is created.
    handles_ = std::move(handles);
    // The first call only reports how many bytes one attribute needs; its failure is expected and
    // not checked.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    if (!::InitializeProcThreadAttributeList(list(), 1, 0, &size)) return last_system_error();
    // Set before the update, so that the destructor deletes the list even when the update fails.
    initialized_ = true;
    if (!::UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return last_system_error();
    }
    return {};
  }

  LPPROC_THREAD_ATTRIBUTE_LIST list() noexcept {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  bool initialized_ = false;
};

}  // namespace

std::optional<JobProcess> start_in_job(const std::filesystem::path& program,
                                       const std::vector<std::string>& args,
                                       const std::vector<std::string>& environment,
                                       const std::array<HANDLE, 3>& standard, DWORD flags,
                                       std::error_code& error,
                                       const std::filesystem::path& directory) {
  if (holds_nul(program, args)) {
    error = std::make_error_code(std::errc::invalid_argument);
    return std::nullopt;
  }
  JobProcess child;
  child.job = make_job(error);
  if (!child.job) return std::nullopt;

  STARTUPINFOEXW startup = startup_info<STARTUPINFOEXW>(standard);
  std::vector<HANDLE> inherited;
  std::copy_if(standard.begin(), standard.end(), std::back_inserter(inherited),
               [](HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; });
  HandleList list;
  // Without a usable handle no list is set here, and create passes TRUE for inheritance only when
  // there is a list.
  if (!inherited.empty()) {
    if ((error = list.init(std::move(inherited)))) return std::nullopt;
    startup.lpAttributeList = list.list();
  }

  std::wstring command_line = to_utf16(windows_command_line(args));
  std::wstring block = environment_block(environment);
  PROCESS_INFORMATION started{};
  // CREATE_SUSPENDED keeps the program from running, and from starting children of its own, before
  // it is in the job.
  const auto create = [&] {
    return ::CreateProcessW(
               program.c_str(), command_line.data(), nullptr, nullptr,
               startup.lpAttributeList != nullptr ? TRUE : FALSE,
               CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | flags,
               block.data(), directory.empty() ? nullptr : directory.c_str(), &startup.StartupInfo,
               &started) != 0;
  };
  // Under Wine a new process now and then dies in Wine's own start-up, before any code of the
  // program runs (under load about one start in ten thousand), and the start fails with
  // ERROR_INTERNAL_ERROR. Nothing of the program ran, so such a start is made again, a few times,
  // rather than reported as the program's failure: a check's verdict or a forwarding.
  bool created = create();
  // At most four starts in all: the first and three retries. Any other error ends the loop at
  // once.
  for (int retry = 0; !created && retry < STARTS_RETRIED_AT_MOST; ++retry) {
    if (::GetLastError() != ERROR_INTERNAL_ERROR) break;
    created = create();
  }
  if (!created) {
    error = last_system_error();
    return std::nullopt;
  }
  child.process.reset(started.hProcess);
  const UniqueHandle thread{started.hThread};
  if (!::AssignProcessToJobObject(child.job.get(), child.process.get())) {
    // The process is not in the job yet, so closing the job would leave it suspended for good; it
    // has to be ended by hand.
    error = last_system_error();
    ::TerminateProcess(child.process.get(), 1);
    ::WaitForSingleObject(child.process.get(), INFINITE);
    return std::nullopt;
  }
  if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    error = last_system_error();
    return std::nullopt;  // closing the job ends it
  }
  return child;
}

}  // namespace base
