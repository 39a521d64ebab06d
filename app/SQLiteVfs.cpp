// The journal's files go through SQLite's own Unix files with one difference: what a commit
// appends to the write-ahead log reaches the system in one write instead of two a page.
//
// SQLite writes each page of a commit to the log as two writes, the frame's 24-byte header
// and the page itself; a message's commit of three 1 KB pages costs six system calls and as
// many trips through the page cache's write path. Here the appends of one commit are gathered
// and written at once when the commit's last page arrives, before SQLite makes the commit
// visible to other connections (it does that in shared memory, after the last page's write
// has returned), so readers, checkpoints and a process killed at any moment see the same log
// as without the gathering. A failed write is the commit's failure, reported by the write
// that completes it.
//
// The rules, from the log's layout, which SQLite keeps for every version of the file format:
// a frame is a 24-byte header and a page; the header of a commit's last frame holds the
// database's size in pages (bytes 4-7), nonzero, where any other frame holds zero. Writes
// that continue the previous write are gathered; the page that follows a commit's header
// ends the gathering. A write anywhere else (the log's own header, a checksum rewritten in
// an earlier frame) first writes out what is gathered and then goes out alone, as does any
// read, sync, truncation or size of the log. Database files and other files pass straight
// through.

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "app/SQLite.h"

namespace lork {

namespace {

constexpr const char* VfsName = "lork-unix";
constexpr int FrameHeaderSize = 24;
// SQLite's Unix files write at most 128 KB in one call; a larger commit (a pruning, a big
// MMS) goes out in pieces of this size.
constexpr std::size_t MaxGathered = 64 * 1024;

sqlite3_vfs* Real = nullptr; // the system's own (unix) VFS
sqlite3_vfs Vfs{};

struct TFile {
  sqlite3_file Base; // our methods
  sqlite3_file* Real;
  bool Log;                    // a write-ahead log: its appends are gathered
  std::string* Gathered;       // bytes not yet written, from GatheredAt on
  sqlite3_int64 GatheredAt;
  sqlite3_int64 Next;          // where the last write ended, -1 before the first
  bool CommitHeader;           // the last write was the header of a commit's last frame
};

TFile* Of(sqlite3_file* aFile) { return reinterpret_cast<TFile*>(aFile); }

int WriteOut(TFile* f) {
  if (!f->Gathered || f->Gathered->empty()) return SQLITE_OK;
  int rc = SQLITE_OK;
  for (std::size_t done = 0; done < f->Gathered->size() && rc == SQLITE_OK; done += MaxGathered) {
    const std::size_t size = std::min(MaxGathered, f->Gathered->size() - done);
    rc = f->Real->pMethods->xWrite(f->Real, f->Gathered->data() + done, static_cast<int>(size),
                                   f->GatheredAt + static_cast<sqlite3_int64>(done));
  }
  // Written or failed, the bytes are SQLite's concern again: a failed commit is rolled back
  // and its frames written anew by the next one.
  f->Gathered->clear();
  return rc;
}

bool LooksLikeCommitHeader(const void* aBuf, int aAmount) {
  if (aAmount != FrameHeaderSize) return false;
  const auto* b = static_cast<const unsigned char*>(aBuf);
  return (b[4] | b[5] | b[6] | b[7]) != 0;
}

int Close(sqlite3_file* aFile) {
  TFile* f = Of(aFile);
  // Only frames of a commit that never completed can be left: nothing has shown them.
  if (f->Gathered) f->Gathered->clear();
  delete f->Gathered;
  f->Gathered = nullptr;
  return f->Real->pMethods->xClose(f->Real);
}

int Read(sqlite3_file* aFile, void* aBuf, int aAmount, sqlite3_int64 aOffset) {
  TFile* f = Of(aFile);
  if (const int rc = WriteOut(f); rc != SQLITE_OK) return rc;
  return f->Real->pMethods->xRead(f->Real, aBuf, aAmount, aOffset);
}

int Write(sqlite3_file* aFile, const void* aBuf, int aAmount, sqlite3_int64 aOffset) {
  TFile* f = Of(aFile);
  if (!f->Log) return f->Real->pMethods->xWrite(f->Real, aBuf, aAmount, aOffset);
  const bool continues = aOffset == f->Next;
  const bool ends = continues && f->CommitHeader; // the page of a commit's last frame
  f->Next = aOffset + aAmount;
  f->CommitHeader = LooksLikeCommitHeader(aBuf, aAmount);
  if (continues) {
    try {
      if (f->Gathered->empty()) f->GatheredAt = aOffset;
      f->Gathered->append(static_cast<const char*>(aBuf), static_cast<std::size_t>(aAmount));
      if (ends || f->Gathered->size() >= MaxGathered) return WriteOut(f);
      return SQLITE_OK;
    } catch (const std::bad_alloc&) {
      // written as it comes, below
    }
  }
  if (const int rc = WriteOut(f); rc != SQLITE_OK) return rc;
  return f->Real->pMethods->xWrite(f->Real, aBuf, aAmount, aOffset);
}

int Truncate(sqlite3_file* aFile, sqlite3_int64 aSize) {
  TFile* f = Of(aFile);
  if (const int rc = WriteOut(f); rc != SQLITE_OK) return rc;
  f->Next = -1;
  return f->Real->pMethods->xTruncate(f->Real, aSize);
}

int Sync(sqlite3_file* aFile, int aFlags) {
  TFile* f = Of(aFile);
  if (const int rc = WriteOut(f); rc != SQLITE_OK) return rc;
  return f->Real->pMethods->xSync(f->Real, aFlags);
}

int FileSize(sqlite3_file* aFile, sqlite3_int64* aSize) {
  TFile* f = Of(aFile);
  if (const int rc = WriteOut(f); rc != SQLITE_OK) return rc;
  return f->Real->pMethods->xFileSize(f->Real, aSize);
}

int Lock(sqlite3_file* aFile, int aLevel) { return Of(aFile)->Real->pMethods->xLock(Of(aFile)->Real, aLevel); }
int Unlock(sqlite3_file* aFile, int aLevel) { return Of(aFile)->Real->pMethods->xUnlock(Of(aFile)->Real, aLevel); }
int CheckReservedLock(sqlite3_file* aFile, int* aOut) {
  return Of(aFile)->Real->pMethods->xCheckReservedLock(Of(aFile)->Real, aOut);
}

int FileControl(sqlite3_file* aFile, int aOp, void* aArg) {
  TFile* f = Of(aFile);
  if (const int rc = WriteOut(f); rc != SQLITE_OK) return rc;
  return f->Real->pMethods->xFileControl(f->Real, aOp, aArg);
}

int SectorSize(sqlite3_file* aFile) { return Of(aFile)->Real->pMethods->xSectorSize(Of(aFile)->Real); }
int DeviceCharacteristics(sqlite3_file* aFile) {
  return Of(aFile)->Real->pMethods->xDeviceCharacteristics(Of(aFile)->Real);
}

int ShmMap(sqlite3_file* aFile, int aRegion, int aSize, int aExtend, void volatile** aOut) {
  return Of(aFile)->Real->pMethods->xShmMap(Of(aFile)->Real, aRegion, aSize, aExtend, aOut);
}
int ShmLock(sqlite3_file* aFile, int aOffset, int aCount, int aFlags) {
  return Of(aFile)->Real->pMethods->xShmLock(Of(aFile)->Real, aOffset, aCount, aFlags);
}
void ShmBarrier(sqlite3_file* aFile) { Of(aFile)->Real->pMethods->xShmBarrier(Of(aFile)->Real); }
int ShmUnmap(sqlite3_file* aFile, int aDelete) {
  return Of(aFile)->Real->pMethods->xShmUnmap(Of(aFile)->Real, aDelete);
}

int Fetch(sqlite3_file* aFile, sqlite3_int64 aOffset, int aAmount, void** aOut) {
  TFile* f = Of(aFile);
  if (f->Real->pMethods->iVersion < 3) {
    *aOut = nullptr;
    return SQLITE_OK;
  }
  return f->Real->pMethods->xFetch(f->Real, aOffset, aAmount, aOut);
}
int Unfetch(sqlite3_file* aFile, sqlite3_int64 aOffset, void* aPage) {
  TFile* f = Of(aFile);
  if (f->Real->pMethods->iVersion < 3) return SQLITE_OK;
  return f->Real->pMethods->xUnfetch(f->Real, aOffset, aPage);
}

// Files with shared memory (the database) and without (logs, journals, temporary files):
// SQLite asks a file for its shared memory only when the methods offer it.
const sqlite3_io_methods WithShm = {3,        Close,       Read,    Write,  Truncate,     Sync,
                                    FileSize, Lock,        Unlock,  CheckReservedLock, FileControl,
                                    SectorSize, DeviceCharacteristics, ShmMap, ShmLock, ShmBarrier, ShmUnmap,
                                    Fetch,    Unfetch};
const sqlite3_io_methods WithoutShm = {3,        Close,   Read,   Write, Truncate, Sync, FileSize, Lock, Unlock,
                                       CheckReservedLock, FileControl, SectorSize, DeviceCharacteristics,
                                       nullptr,  nullptr, nullptr, nullptr, Fetch, Unfetch};

int Open(sqlite3_vfs*, sqlite3_filename aName, sqlite3_file* aFile, int aFlags, int* aOutFlags) {
  TFile* f = Of(aFile);
  f->Base.pMethods = nullptr;
  f->Real = reinterpret_cast<sqlite3_file*>(f + 1);
  f->Log = (aFlags & SQLITE_OPEN_WAL) != 0;
  f->Gathered = nullptr;
  f->GatheredAt = 0;
  f->Next = -1;
  f->CommitHeader = false;
  if (f->Log) {
    f->Gathered = new (std::nothrow) std::string;
    if (!f->Gathered) return SQLITE_NOMEM;
  }
  const int rc = Real->xOpen(Real, aName, f->Real, aFlags, aOutFlags);
  if (!f->Real->pMethods) {
    delete f->Gathered;
    f->Gathered = nullptr;
    return rc;
  }
  const sqlite3_io_methods* below = f->Real->pMethods;
  f->Base.pMethods = below->iVersion >= 2 && below->xShmMap ? &WithShm : &WithoutShm;
  return rc;
}

int Delete(sqlite3_vfs*, const char* aName, int aSyncDir) { return Real->xDelete(Real, aName, aSyncDir); }
int Access(sqlite3_vfs*, const char* aName, int aFlags, int* aOut) { return Real->xAccess(Real, aName, aFlags, aOut); }
int FullPathname(sqlite3_vfs*, const char* aName, int aSize, char* aOut) {
  return Real->xFullPathname(Real, aName, aSize, aOut);
}
void* DlOpen(sqlite3_vfs*, const char* aName) { return Real->xDlOpen(Real, aName); }
void DlError(sqlite3_vfs*, int aSize, char* aOut) { Real->xDlError(Real, aSize, aOut); }
void (*DlSym(sqlite3_vfs*, void* aHandle, const char* aSymbol))(void) { return Real->xDlSym(Real, aHandle, aSymbol); }
void DlClose(sqlite3_vfs*, void* aHandle) { Real->xDlClose(Real, aHandle); }
int Randomness(sqlite3_vfs*, int aSize, char* aOut) { return Real->xRandomness(Real, aSize, aOut); }
int Sleep(sqlite3_vfs*, int aMicroseconds) { return Real->xSleep(Real, aMicroseconds); }
int CurrentTime(sqlite3_vfs*, double* aOut) { return Real->xCurrentTime(Real, aOut); }
int GetLastError(sqlite3_vfs*, int aSize, char* aOut) { return Real->xGetLastError(Real, aSize, aOut); }
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* aOut) { return Real->xCurrentTimeInt64(Real, aOut); }

const char* Register() {
  // SQLite counts the bytes it holds under a lock of its own at every allocation unless
  // told not to, before it starts; nothing here reads the count. Refused (and harmless)
  // when SQLite has started already.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  if (sqlite3_initialize() != SQLITE_OK) return nullptr;
  Real = sqlite3_vfs_find(nullptr);
  if (!Real || Real->iVersion < 2) return nullptr;
  Vfs.iVersion = 2;
  Vfs.szOsFile = static_cast<int>(sizeof(TFile)) + Real->szOsFile;
  Vfs.mxPathname = Real->mxPathname;
  Vfs.zName = VfsName;
  Vfs.xOpen = Open;
  Vfs.xDelete = Delete;
  Vfs.xAccess = Access;
  Vfs.xFullPathname = FullPathname;
  Vfs.xDlOpen = DlOpen;
  Vfs.xDlError = DlError;
  Vfs.xDlSym = DlSym;
  Vfs.xDlClose = DlClose;
  Vfs.xRandomness = Randomness;
  Vfs.xSleep = Sleep;
  Vfs.xCurrentTime = CurrentTime;
  Vfs.xGetLastError = GetLastError;
  Vfs.xCurrentTimeInt64 = CurrentTimeInt64;
  if (sqlite3_vfs_register(&Vfs, 0) != SQLITE_OK) return nullptr;
  return VfsName;
}

} // namespace

const char* GatheringVfs() {
  static std::once_flag once;
  static const char* name = nullptr;
  std::call_once(once, [] { name = Register(); });
  return name;
}

} // namespace lork
