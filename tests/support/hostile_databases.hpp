#pragma once

// Databases built to hold a reader up, and a watch on the folder where SQLite puts temporary files.

#include <string>
#include <vector>

namespace brimvale::test {

// Writes a database at `path` (a few kilobytes) whose `table` is a view of `columns` that makes
// rows without end, every column the row's number; `besides` (statements) makes the rest.
void writeEndlessView(const std::string& path, const std::string& table,
                      const std::vector<std::string>& columns, const std::string& besides = "");

// As writeEndlessView, with `blob` as the value of the column `blobColumn` in every row.
void writeEndlessBlobView(const std::string& path, const std::string& table,
                          const std::vector<std::string>& columns, const std::string& blobColumn,
                          const std::string& blob);

// Puts sparse journal files of `bytes` each beside the database at `path` ("-journal", "-wal",
// "-shm"): all zeros, taking nothing on the disk, claiming any size.
void addSparseJournals(const std::string& path, long long bytes);

// Points SQLite's temporary files at `folder` for the watch's life and counts the files made in it.
// SQLite removes a temporary file as soon as it has opened it, so the folder is watched (inotify)
// rather than listed.
class SqliteTempWatch {
  public:
    explicit SqliteTempWatch(const std::string& folder);
    ~SqliteTempWatch();
    SqliteTempWatch(const SqliteTempWatch&) = delete;
    SqliteTempWatch& operator=(const SqliteTempWatch&) = delete;

    // The files made in the folder since the watch began or this was last asked.
    int created();

  private:
    int inotify_ = -1;
    char* previous_ = nullptr;
};

}  // namespace brimvale::test
