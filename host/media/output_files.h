// Output is written into a folder of the run's own beside its targets and moved into place only
// when all of it is complete. A run that fails, is interrupted or crashes leaves no partial file;
// the files that were there stay as they were, all of them or none replaced.
#ifndef ORMELT_HOST_MEDIA_OUTPUT_FILES_H
#define ORMELT_HOST_MEDIA_OUTPUT_FILES_H

#include <map>
#include <string>
#include <utility>
#include <vector>

class OutputFiles {
  public:
    OutputFiles() = default;
    ~OutputFiles(); // removes everything not committed
    OutputFiles(const OutputFiles &) = delete;
    OutputFiles &operator=(const OutputFiles &) = delete;

    // A fresh path for the content of `target`, to be moved to it by commit(). It lies in a folder
    // made for this run beside the target, with an unpredictable name and open to nobody else, so
    // nothing planted by someone else can be written through. Throws HostError.
    std::string temporary_for(const std::string &target);
    // Makes the folder that temporaries for `target` will go into now, before other threads
    // write any, so that a process ending at once finds it. Throws HostError.
    void prepare_for(const std::string &target) {
        staging_folder_for(target);
    }
    // Whether commit() may replace what is already at a target. Without, a target that is there
    // at the moment of the move, however it got there, stops the commit. Off at first.
    void replace_existing(bool replace) {
        replace_ = replace;
    }
    // Moves every temporary to its target, all or none: when one cannot be moved, the targets
    // already replaced get their earlier files back. Throws HostError naming the target.
    void commit();
    // Removes the temporaries written so far.
    void discard();

  private:
    std::string staging_folder_for(const std::string &target);

    std::vector<std::pair<std::string, std::string>> files_; // temporary, target
    std::map<std::string, std::string> staging_;             // target's folder -> own folder
    bool committed_ = false;
    bool replace_ = false;
};

// Those of `paths` at which there is an entry of any kind, a dangling symbolic link too: what a
// commit would replace.
std::vector<std::string> existing_entries(const std::vector<std::string> &paths);

// Removes every temporary of every OutputFiles not yet committed or discarded, using only calls
// that are safe in a signal handler: for a process that is about to end at once.
void remove_unfinished_output();

// True when the two names refer to the same file, or to the same pattern in the same folder.
bool same_file(const std::string &a, const std::string &b);

#endif
