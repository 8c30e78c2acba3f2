// cache clean: the extracted partition images go.
#include <filesystem>
#include <string>
#include <system_error>

#include "commands/commands.h"
#include "output/text.h"
#include "view/images.h"

namespace vctool {

Answer AnswerCache(const Request&) {
  Answer answer;
  std::string folder;
  try {
    folder = CacheFolder();
  } catch (const ImageProblem& problem) {
    answer.note = std::string("veltocust: ") + problem.what();
    answer.status = kExitUsage;
    answer.data = {{"cache", nullptr}, {"removed", 0}};
    return answer;
  }
  std::error_code error;
  int images = 0;
  int unfinished = 0;  // extractions cut short, or running now
  if (std::filesystem::is_directory(std::filesystem::symlink_status(folder, error))) {
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      std::string name = entry.path().filename().string();
      if (name.rfind(".partial-", 0) == 0) {
        ++unfinished;
      } else if (name[0] != '.') {
        ++images;
      }
    }
  }
  std::uintmax_t removed = RemoveExtracted(folder, error);
  answer.data = {{"cache", folder}, {"removed", images}, {"unfinished", unfinished}};
  if (error) {
    answer.note = "veltocust: cannot remove " + ShowText(folder) + ": " + error.message();
    answer.status = kExitUsage;
  } else if (removed == 0) {
    answer.text = "the cache " + ShowText(folder) + " is empty\n";
  } else {
    answer.text = "removed the cache " + ShowText(folder) + " (" + std::to_string(images) + " images" +
                  (unfinished == 0 ? std::string()
                                   : ", " + std::to_string(unfinished) +
                                         (unfinished == 1 ? " unfinished extraction" : " unfinished extractions")) +
                  ")\n";
  }
  return answer;
}

}  // namespace vctool
