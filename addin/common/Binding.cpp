#include "addin/common/Binding.h"

#include <algorithm>
#include <utility>

namespace tv::addin {

long read_registry_string(const platform::Registry& registry, const LoaderValues& values,
                          std::string& text, const std::string& defaultText)
{
    text = defaultText;
    const auto value = registry.readString(values.key, values.valueName, values.accessMask);
    if (!value)
        return kRegistryFileNotFound;
    // A value that needs more than the buffer, terminator included, is not read.
    if (value->size() + 1 > kRegistryValueBuffer)
        return kRegistryMoreData;
    text = value->substr(0, value->find('\0'));
    return kRegistrySuccess;
}

std::string libraryPathText(std::string_view installFolder, std::string_view libraryFile)
{
    if (installFolder.empty())
        return {};
    std::string path(installFolder);
    if (path.back() != '\\')
        path += '\\';
    path += libraryFile;
    return path;
}

DriverBinding::DriverBinding(const LoaderValues& values, std::span<const char* const> exportNames)
    : values_(values), names_(exportNames), exports_(exportNames.size(), nullptr)
{
}

DriverBinding::DriverBinding(LibraryOpener opener, std::span<const char* const> exportNames)
    : opener_(std::move(opener)), names_(exportNames), exports_(exportNames.size(), nullptr)
{
}

std::unique_ptr<platform::DynamicLibrary> DriverBinding::openFromRegistry() const
{
    std::string folder;
    read_registry_string(platform::registry(), values_, folder, std::string());
    const std::string windowsPath = libraryPathText(folder, values_.libraryFile);
    if (windowsPath.empty())
        return nullptr;
    // Only an absolute folder is trusted; a relative one would make the
    // library depend on the host's working folder. DynamicLibrary refuses
    // relative paths.
    return platform::DynamicLibrary::open(platform::linuxLibraryPath(windowsPath));
}

void DriverBinding::init_library()
{
    // A bound library stays as it is; binding again could only leave the
    // export pointers of one library beside the handle of another.
    if (bound())
        return;
    auto library = opener_ ? opener_() : openFromRegistry();
    if (library == nullptr)
        return;
    // Every lookup is made before any result is tested.
    for (std::size_t i = 0; i < names_.size(); ++i)
        exports_[i] = library->symbol(names_[i]);
    if (std::find(exports_.begin(), exports_.end(), nullptr) != exports_.end())
        return; // the library is unloaded as `library` goes
    library_ = std::move(library);
}

void DriverBinding::unload()
{
    library_.reset();
}

} // namespace tv::addin
