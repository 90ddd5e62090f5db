#include "addin/methodset3/LinuxLoader.h"

#include <cstdlib>
#include <unistd.h>

namespace tv::addin::set3 {

std::string driverFolder()
{
    const char* named = std::getenv(kDriverFolderVariable);
    if (named == nullptr || *named == '\0')
        return kDriverFolder;
    std::string folder(named);
    // A relative folder would make the library loaded depend on the host's
    // working directory.
    if (folder.front() != '/')
        return {};
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

std::unique_ptr<platform::DynamicLibrary> openDriverLibrary()
{
    const std::string folder = driverFolder();
    if (folder.empty())
        return nullptr;
    const std::string path = folder == "/" ? folder + kDriverFile : folder + "/" + kDriverFile;

    char saved[kWorkingDirectoryBuffer];
    const bool haveSaved = getcwd(saved, sizeof saved) != nullptr;
    // The library is loaded by its absolute path either way; the change of
    // directory only serves the driver's own relative lookups, so its failure
    // does not stop the load.
    if (haveSaved && chdir(folder.c_str()) != 0) {
    }
    auto library = platform::DynamicLibrary::open(path);
    if (haveSaved && chdir(saved) != 0) {
    }
    return library;
}

} // namespace tv::addin::set3
