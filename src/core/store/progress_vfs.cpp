/*
 * Puts an SQLite VFS in front of the process's default one and forwards its calls there. SQLite
 * reaches an open file through the method table vfsOpen picks, and the io functions find the real
 * file through Wrapped. Calls made through marked() report progress once they return, on success
 * or error alike, so a hanging call reports nothing. Opens, reads, access checks and sleeps first
 * ask the door whether the scan is cancelled; closes and unlocks do not, so files and locks are
 * still released.
 */
#include "store/progress_vfs.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

#include "platform/door.hpp"

namespace brimvale::ProgressVfs {

namespace {

std::atomic<void (*)()> afterCall{nullptr};

void mark() {
    // Loaded once, so the pointer tested is the one called, even if the hook is cleared in
    // between.
    if (void (*call)() = afterCall.load()) call();
    platform::Door::progress();
}

// The call must return a value, which is held across the mark; a void call would not compile here.
template <typename Call>
auto marked(Call call) {
    auto result = call();
    mark();
    return result;
}

sqlite3_vfs* realVfs = nullptr;  // set once, before the layer is registered

// A file of the layer: the real layer's file follows it in the same block.
struct Wrapped {
    // Must stay first: SQLite hands back a sqlite3_file pointer, and real() casts that same
    // address to Wrapped.
    sqlite3_file base;
    sqlite3_file* real;
};

sqlite3_file* real(sqlite3_file* file) {
    return reinterpret_cast<Wrapped*>(file)->real;
}
// Needs a real file that holds methods; vfsOpen gives the wrapper a table only in that case.
const sqlite3_io_methods& realIo(sqlite3_file* file) {
    return *real(file)->pMethods;
}

int ioClose(sqlite3_file* f) {
    return marked([&] { return realIo(f).xClose(real(f)); });
}
int ioRead(sqlite3_file* f, void* to, int n, sqlite3_int64 at) {
    // A cancelled scan sends its disk no more requests: the statement ends with the error.
    if (platform::Door::cancelled()) return SQLITE_IOERR_READ;
    return marked([&] { return realIo(f).xRead(real(f), to, n, at); });
}
int ioWrite(sqlite3_file* f, const void* from, int n, sqlite3_int64 at) {
    return marked([&] { return realIo(f).xWrite(real(f), from, n, at); });
}
int ioTruncate(sqlite3_file* f, sqlite3_int64 size) {
    return marked([&] { return realIo(f).xTruncate(real(f), size); });
}
int ioSync(sqlite3_file* f, int flags) {
    return marked([&] { return realIo(f).xSync(real(f), flags); });
}
int ioFileSize(sqlite3_file* f, sqlite3_int64* size) {
    return marked([&] { return realIo(f).xFileSize(real(f), size); });
}
int ioLock(sqlite3_file* f, int level) {
    return marked([&] { return realIo(f).xLock(real(f), level); });
}
int ioUnlock(sqlite3_file* f, int level) {
    return marked([&] { return realIo(f).xUnlock(real(f), level); });
}
int ioCheckReservedLock(sqlite3_file* f, int* out) {
    return marked([&] { return realIo(f).xCheckReservedLock(real(f), out); });
}
int ioFileControl(sqlite3_file* f, int op, void* arg) {
    return marked([&] { return realIo(f).xFileControl(real(f), op, arg); });
}
int ioSectorSize(sqlite3_file* f) {
    return realIo(f).xSectorSize(real(f));
}
int ioDeviceCharacteristics(sqlite3_file* f) {
    return realIo(f).xDeviceCharacteristics(real(f));
}
int ioShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return marked([&] { return realIo(f).xShmMap(real(f), region, size, extend, out); });
}
int ioShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return marked([&] { return realIo(f).xShmLock(real(f), offset, n, flags); });
}
void ioShmBarrier(sqlite3_file* f) {
    // Returns nothing, so marked() cannot wrap it.
    realIo(f).xShmBarrier(real(f));
}
int ioShmUnmap(sqlite3_file* f, int remove) {
    return marked([&] { return realIo(f).xShmUnmap(real(f), remove); });
}
// SQLITE_OK with a null *out means the page is not mapped, and SQLite then asks for it through
// ioRead.
int ioFetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
    return marked([&] { return realIo(f).xFetch(real(f), at, n, out); });
}
int ioUnfetch(sqlite3_file* f, sqlite3_int64 at, void* page) {
    return marked([&] { return realIo(f).xUnfetch(real(f), at, page); });
}

// One table for each version a real file's methods may have: a file claims no call its real one
// lacks.
const std::array<sqlite3_io_methods, 3>& ioTables() {
    static const std::array<sqlite3_io_methods, 3> tables = [] {
        // Filled by position, so the order must match the fields of sqlite3_io_methods.
        const sqlite3_io_methods all{3,
                                     ioClose,
                                     ioRead,
                                     ioWrite,
                                     ioTruncate,
                                     ioSync,
                                     ioFileSize,
                                     ioLock,
                                     ioUnlock,
                                     ioCheckReservedLock,
                                     ioFileControl,
                                     ioSectorSize,
                                     ioDeviceCharacteristics,
                                     ioShmMap,
                                     ioShmLock,
                                     ioShmBarrier,
                                     ioShmUnmap,
                                     ioFetch,
                                     ioUnfetch};
        std::array<sqlite3_io_methods, 3> out{all, all, all};
        // The copies differ only in the version, which tells SQLite what it may call: out[1] says
        // 2, so shared memory is used but xFetch is not.
        for (int v = 1; v <= 3; ++v) out[static_cast<std::size_t>(v - 1)].iVersion = v;
        return out;
    }();
    return tables;
}

int vfsOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto* wrapped = reinterpret_cast<Wrapped*>(file);
    // The block has the szOsFile bytes set in name(): with a 16-byte Wrapped and a real size of
    // 120 it is 136 bytes, and the real file starts at byte 16.
    wrapped->real = reinterpret_cast<sqlite3_file*>(wrapped + 1);
    // Cleared before the first return: SQLite closes even a failed open when methods are set, and
    // a cancelled one has no real file to close.
    wrapped->base.pMethods = nullptr;
    if (platform::Door::cancelled()) return SQLITE_CANTOPEN;
    // The name pointer goes on untouched, as SQLite may keep URI parameters behind it. Afterwards
    // a method version of 2 picks table index 1, while a 4 is clamped to 3 and picks index 2.
    const int status = marked([&] { return realVfs->xOpen(realVfs, name, wrapped->real, flags, outFlags); });
    // A real file that holds methods must be closed through them, even when its open failed.
    if (const sqlite3_io_methods* methods = wrapped->real->pMethods)
        wrapped->base.pMethods =
            &ioTables()[static_cast<std::size_t>(std::clamp(methods->iVersion, 1, 3) - 1)];
    return status;
}
int vfsDelete(sqlite3_vfs*, const char* name, int syncDir) {
    return marked([&] { return realVfs->xDelete(realVfs, name, syncDir); });
}
int vfsAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
    // An error, not SQLITE_OK with *out at 0: SQLite asks this about journals, and a false
    // "absent" could hide a rollback that is due.
    if (platform::Door::cancelled()) return SQLITE_IOERR_ACCESS;
    return marked([&] { return realVfs->xAccess(realVfs, name, flags, out); });
}
int vfsFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
    return marked([&] { return realVfs->xFullPathname(realVfs, name, n, out); });
}
void* vfsDlOpen(sqlite3_vfs*, const char* name) {
    return realVfs->xDlOpen(realVfs, name);
}
void vfsDlError(sqlite3_vfs*, int n, char* out) {
    realVfs->xDlError(realVfs, n, out);
}
void (*vfsDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
    return realVfs->xDlSym(realVfs, handle, symbol);
}
void vfsDlClose(sqlite3_vfs*, void* handle) {
    realVfs->xDlClose(realVfs, handle);
}
int vfsRandomness(sqlite3_vfs*, int n, char* out) {
    return realVfs->xRandomness(realVfs, n, out);
}
// A wait for another program's lock (the busy time-out) is no wait on a disk; a cancelled scan
// does not wait for it.
int vfsSleep(sqlite3_vfs*, int microseconds) {
    // Claims the full wait without sleeping, so SQLite's own busy time-out, which counts its
    // tries, runs out quickly.
    if (platform::Door::cancelled()) return microseconds;
    return marked([&] { return realVfs->xSleep(realVfs, microseconds); });
}
int vfsCurrentTime(sqlite3_vfs*, double* out) {
    return realVfs->xCurrentTime(realVfs, out);
}
int vfsGetLastError(sqlite3_vfs*, int n, char* out) {
    return realVfs->xGetLastError ? realVfs->xGetLastError(realVfs, n, out) : 0;
}
int vfsCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
    return realVfs->xCurrentTimeInt64(realVfs, out);
}

constexpr const char* kName = "brimvale-progress";

}  // namespace

// Null when there is no default VFS or registration fails; sqlite3_open_v2 takes a null name as
// the default VFS. The layer is static because SQLite links the struct itself into its list.
const char* name() {
    static std::once_flag once;
    static sqlite3_vfs layer{};
    static const char* registered = nullptr;
    std::call_once(once, [] {
        // Looked up before registering, and the layer is registered as non-default, so it does not
        // forward to itself.
        realVfs = sqlite3_vfs_find(nullptr);
        if (!realVfs) return;
        // Version 3 adds system-call overrides, which are not forwarded: a real 3 becomes 2, and a
        // 1 stays 1 with xCurrentTimeInt64 left null.
        layer.iVersion = std::min(realVfs->iVersion, 2);
        layer.szOsFile = static_cast<int>(sizeof(Wrapped)) + realVfs->szOsFile;
        layer.mxPathname = realVfs->mxPathname;
        layer.zName = kName;
        layer.xOpen = vfsOpen;
        layer.xDelete = vfsDelete;
        layer.xAccess = vfsAccess;
        layer.xFullPathname = vfsFullPathname;
        layer.xDlOpen = vfsDlOpen;
        layer.xDlError = vfsDlError;
        layer.xDlSym = vfsDlSym;
        layer.xDlClose = vfsDlClose;
        layer.xRandomness = vfsRandomness;
        layer.xSleep = vfsSleep;
        layer.xCurrentTime = vfsCurrentTime;
        layer.xGetLastError = vfsGetLastError;
        if (layer.iVersion >= 2) layer.xCurrentTimeInt64 = vfsCurrentTimeInt64;
        // Without the layer, connections use the default one unmarked: slow disks may then be
        // taken for silent ones, but every read still works.
        if (sqlite3_vfs_register(&layer, 0) == SQLITE_OK) registered = kName;
    });
    return registered;
}

// Null removes the hook, but a mark that has already loaded the old pointer may still call it
// once.
void setAfterCall(void (*call)()) {
    afterCall = call;
}

}  // namespace brimvale::ProgressVfs
