// Mutexes, unnamed and named.
//
// A mutex belongs to a thread: it may take it again (a count), only it may
// release it, and when it ends while holding it the mutex is abandoned. A
// named mutex is one object for every process of the machine root, kept as
// three files in run/:
//   .guard  held briefly while a process creates or opens the name;
//   .exist  held shared by every process that has the mutex open, so the
//           name exists exactly while some living process holds it;
//   .owner  held exclusively by the process whose thread owns the mutex; it
//           carries the owner's process id, cleared on release, so a process
//           that dies owning it leaves the id behind and the next owner sees
//           the mutex abandoned.
#include "host/extras.h"
#include <unistd.h>
#include <sys/file.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "host/codepage.h"
#include "host/sync.h"
#include "host/waitable.h"
#include "run_files.h"

namespace host {
namespace {

class MutexCore : public std::enable_shared_from_this<MutexCore> {
 public:
  MutexCore() = default;
  explicit MutexCore(std::string base) : base_(std::move(base)) {}
  ~MutexCore() {
    if (owner_fd_ >= 0) ::close(owner_fd_);
    if (exist_fd_ >= 0) ::close(exist_fd_);
  }
  bool named() const { return !base_.empty(); }

  // Creates or opens the name's files. With `create` false, a name that no
  // living process holds is not found. `take` makes thread `tid` the owner of
  // a mutex that did not exist, in the same step.
  bool open(bool create, bool take, DWORD tid, bool* existed);

  bool signalled(DWORD tid) REQUIRES(wait_lock()) {
    if (owner_ == tid) return true;
    if (owner_ != 0) return false;
    if (!named() || file_locked_) return true;
    file_locked_ = run_files::lock(owner_fd_, LOCK_EX | LOCK_NB);
    return file_locked_;
  }
  bool acquire(DWORD tid) REQUIRES(wait_lock());
  void settle() REQUIRES(wait_lock()) {
    if (named() && owner_ == 0 && file_locked_) {
      run_files::lock(owner_fd_, LOCK_UN);
      file_locked_ = false;
    }
  }
  // False when `tid` does not own it; `last` tells whether this ended the
  // ownership.
  bool release(DWORD tid, bool* last) REQUIRES(wait_lock()) {
    if (owner_ != tid || owner_ == 0) return false;
    *last = --recursion_ == 0;
    if (*last) {
      owner_ = 0;
      if (named()) {
        run_files::write_value(owner_fd_, 0);
        run_files::lock(owner_fd_, LOCK_UN);
        file_locked_ = false;
      }
    }
    return true;
  }
  // The owner thread ended: the id stays in .owner so other processes see it.
  void abandon() REQUIRES(wait_lock()) {
    owner_ = 0;
    recursion_ = 0;
    abandoned_ = true;
    if (named() && file_locked_) {
      run_files::lock(owner_fd_, LOCK_UN);
      file_locked_ = false;
    }
  }

 private:
  std::string base_;
  int exist_fd_ = -1;
  int owner_fd_ = -1;
  bool file_locked_ GUARDED_BY(wait_lock()) = false;
  DWORD owner_ GUARDED_BY(wait_lock()) = 0;
  DWORD recursion_ GUARDED_BY(wait_lock()) = 0;
  bool abandoned_ GUARDED_BY(wait_lock()) = false;
};

// The mutexes a thread owns; abandoned when the thread ends.
struct OwnedMutexes {
  std::vector<std::shared_ptr<MutexCore>> list;
  ~OwnedMutexes() {
    std::vector<std::shared_ptr<MutexCore>> gone;
    {
      kova::MutexLock lk(wait_lock());
      for (auto& m : list) m->abandon();
      gone.swap(list);
    }
    wake_waiters();
  }
};
thread_local OwnedMutexes t_owned;

bool MutexCore::acquire(DWORD tid) {
  if (owner_ == tid) {
    ++recursion_;
    return false;
  }
  owner_ = tid;
  recursion_ = 1;
  bool abandoned = abandoned_;
  abandoned_ = false;
  if (named()) {
    if (run_files::read_value(owner_fd_) != 0) abandoned = true;
    run_files::write_value(owner_fd_, static_cast<int>(::getpid()));
  }
  t_owned.list.push_back(shared_from_this());
  return abandoned;
}

bool MutexCore::open(bool create, bool take, DWORD tid, bool* existed) {
  run_files::Guard guard(base_ + ".guard");
  if (!guard.ok()) return false;
  exist_fd_ = run_files::open_file(base_ + ".exist");
  owner_fd_ = run_files::open_file(base_ + ".owner");
  if (exist_fd_ < 0 || owner_fd_ < 0) return false;
  if (run_files::lock(exist_fd_, LOCK_EX | LOCK_NB)) {
    // Nobody holds the name: it does not exist until we make it.
    *existed = false;
    if (!create) {
      run_files::lock(exist_fd_, LOCK_UN);
      return false;
    }
    // A mutex made anew is not the abandoned one of a process long gone.
    run_files::write_value(owner_fd_, 0);
  } else {
    *existed = true;
  }
  run_files::lock(exist_fd_, LOCK_SH);
  if (take && !*existed) {
    kova::MutexLock lk(wait_lock());
    if (signalled(tid)) acquire(tid);
  }
  return true;
}

class MutexObject : public Waitable {
 public:
  explicit MutexObject(std::shared_ptr<MutexCore> core) : core_(std::move(core)) {}
  const char* kind() const override { return "mutex"; }
  bool signalled(DWORD tid) override REQUIRES(wait_lock()) { return core_->signalled(tid); }
  bool acquire(DWORD tid) override REQUIRES(wait_lock()) { return core_->acquire(tid); }
  void settle() override REQUIRES(wait_lock()) { core_->settle(); }
  bool needs_polling() const override { return core_->named(); }
  MutexCore& core() { return *core_; }

 private:
  std::shared_ptr<MutexCore> core_;
};

// Named mutexes open in this process, by their file base (which holds the
// machine root, so tests with roots of their own do not meet).
std::mutex& names_lock() {
  static auto* m = new std::mutex;
  return *m;
}
std::map<std::string, std::weak_ptr<MutexCore>>& names() {
  static auto* m = new std::map<std::string, std::weak_ptr<MutexCore>>;
  return *m;
}

std::string file_base(const std::wstring& name) {
  std::wstring n = name;
  // "Local\" is the session's namespace, the one plain names live in.
  if (n.compare(0, 6, L"Local\\") == 0) n = n.substr(6);
  return run_dir() + "/mutex-" + run_files::encode_name(utf8(n));
}

HANDLE open_named(const std::wstring& name, bool create, bool initial_owner) {
  const DWORD tid = GetCurrentThreadId();
  const std::string base = file_base(name);
  std::shared_ptr<MutexCore> core;
  bool existed = false;
  {
    std::lock_guard<std::mutex> g(names_lock());
    auto it = names().find(base);
    if (it != names().end()) core = it->second.lock();
    if (core) {
      existed = true;
    } else {
      core = std::make_shared<MutexCore>(base);
      if (!core->open(create, initial_owner, tid, &existed)) {
        SetLastError(create ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
        return nullptr;
      }
      names()[base] = core;
    }
  }
  HANDLE h = make_handle(new MutexObject(core));
  SetLastError(existed && create ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}
}  // namespace
}  // namespace host

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCWSTR name) {
  if (name && *name) return host::open_named(name, true, initial_owner != FALSE);
  auto core = std::make_shared<host::MutexCore>();
  if (initial_owner) {
    kova::MutexLock lk(host::wait_lock());
    core->acquire(GetCurrentThreadId());
  }
  SetLastError(ERROR_SUCCESS);
  return host::make_handle(new host::MutexObject(std::move(core)));
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES security, BOOL initial_owner, LPCSTR name) {
  if (!name || !*name) return CreateMutexW(security, initial_owner, nullptr);
  return CreateMutexW(security, initial_owner, host::to_wide(name).c_str());
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return host::open_named(name, false, false);
}

HANDLE OpenMutexA(DWORD access, BOOL inherit, LPCSTR name) {
  if (!name || !*name) return OpenMutexW(access, inherit, nullptr);
  return OpenMutexW(access, inherit, host::to_wide(name).c_str());
}

BOOL ReleaseMutex(HANDLE mutex) {
  auto* m = host::handle_cast<host::MutexObject>(mutex);
  if (!m) return FALSE;
  const DWORD tid = GetCurrentThreadId();
  std::shared_ptr<host::MutexCore> done;  // dropped after the lock
  bool last = false;
  {
    kova::MutexLock lk(host::wait_lock());
    if (!m->core().release(tid, &last)) {
      SetLastError(ERROR_NOT_OWNER);
      return FALSE;
    }
    if (last) {
      auto& list = host::t_owned.list;
      for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->get() == &m->core()) {
          done = std::move(*it);
          list.erase(it);
          break;
        }
      }
    }
  }
  if (last) host::wake_waiters();
  return TRUE;
}
