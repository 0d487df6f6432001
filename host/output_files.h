// Output is written to temporary files beside their targets and renamed into place only when all
// of it is complete, so a failed run leaves no partial file and an existing file intact.
#ifndef ORMELT_HOST_OUTPUT_FILES_H
#define ORMELT_HOST_OUTPUT_FILES_H

#include <string>
#include <utility>
#include <vector>

class OutputFiles {
  public:
    OutputFiles() = default;
    ~OutputFiles(); // removes the temporaries unless committed
    OutputFiles(const OutputFiles &) = delete;
    OutputFiles &operator=(const OutputFiles &) = delete;

    // A fresh temporary path beside `target`, to be renamed to it by commit().
    std::string temporary_for(const std::string &target);
    // Renames every temporary to its target. Throws HostError.
    void commit();
    // Removes the temporaries written so far.
    void discard();

  private:
    std::vector<std::pair<std::string, std::string>> files_; // temporary, target
    bool committed_ = false;
};

// True when the two names refer to the same file, or to the same pattern in the same folder.
bool same_file(const std::string &a, const std::string &b);

#endif
