#include "common/Logger.h"

#include "common/Settings.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace fs = std::filesystem;

namespace {

constexpr const char* kLineEnd = "\r\n";  // the log format's line end on every platform
constexpr int kLevels[] = {0, 1, 2};

std::tm localNow()
{
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

std::string todaysFileName()
{
    const std::tm local = localNow();
    char date[16];
    std::strftime(date, sizeof date, "%Y%m%d", &local);
    return std::string("s") + date + ".log";
}

bool isStdEndl(std::ostream& (*manip)(std::ostream&))
{
    return manip == static_cast<std::ostream& (*)(std::ostream&)>(std::endl<char, std::char_traits<char>>);
}

// A client may name a log folder; it is honoured only when it resolves
// inside the service's own log folder, so that a request cannot make the
// service create or append to files elsewhere. A relative name is taken
// below the service's log folder.
fs::path chooseLogFolder(const std::string& requested, const fs::path& serviceFolder)
{
    if (requested.empty())
        return serviceFolder;
    fs::path candidate(requested);
    if (candidate.is_relative())
        candidate = serviceFolder / candidate;
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(candidate, ec).lexically_normal();
    if (ec)
        return serviceFolder;
    if (!resolved.has_filename())
        resolved = resolved.parent_path();  // "a/b/" names the folder "a/b"
    const fs::path root = fs::weakly_canonical(serviceFolder, ec).lexically_normal();
    if (ec)
        return serviceFolder;
    const fs::path rel = resolved.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..")
        return serviceFolder;
    return resolved;
}

}  // namespace

LogChannel::LogChannel(std::shared_ptr<std::ostream> file) : file_(std::move(file)), console_(std::cout) {}

std::ostream* LogChannel::stream() const
{
    return toFile_ ? file_.get() : &console_;
}

Logger& Logger::Get(int level, bool set)
{
    // Never destroyed: detached worker threads may still log while the
    // process exits. The file is closed at exit instead.
    static Logger* const instance = [] {
        auto* logger = new Logger();
        std::atexit([] { Logger::Get().Close(); });
        return logger;
    }();
    if (set)
        instance->currentLevel_ = level;
    return *instance;
}

std::ostream* Logger::currentStream() const
{
    const int level = currentLevel_;
    if (level < kThreshold)
        return nullptr;
    const auto it = channels_.find(level);
    return it == channels_.end() ? nullptr : it->second->stream();
}

void Logger::reportWriteFailure(const char* tag)
{
    std::cerr << tag << std::endl;
}

Logger& Logger::operator<<(std::ostream& (*manip)(std::ostream&))
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    try {
        if (std::ostream* os = currentStream()) {
            if (isStdEndl(manip))
                *os << kLineEnd << std::flush;
            else
                manip(*os);
        }
    } catch (const std::exception&) {
        reportWriteFailure("WHAT2 ?????? !!!");
    }
    return *this;
}

Logger& Logger::operator<<(std::ios_base& (*manip)(std::ios_base&))
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    try {
        if (std::ostream* os = currentStream())
            manip(*os);
    } catch (const std::exception&) {
        reportWriteFailure("WHAT1 ?????? !!!");
    }
    return *this;
}

void Logger::EndLine()
{
    *this << static_cast<std::ostream& (*)(std::ostream&)>(std::endl<char, std::char_traits<char>>);
}

bool Logger::HasChannel(int level) const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return channels_.count(level) != 0;
}

void Logger::Open(const std::string& name)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::string fileName = name;
    if (fileName.empty())
        fileName = (folder_.empty() ? std::string() : folder_ + "/") + todaysFileName();
    if (fileName != fileName_) {
        fileName_ = fileName;
        if (file_ && file_->is_open())
            file_->close();
        // A file that cannot be opened leaves a failed stream: writes do
        // nothing until a later Open with another name.
        file_ = std::make_shared<std::ofstream>(fileName_, std::ios::out | std::ios::app | std::ios::binary);
    }
    channels_.clear();
    for (int level : kLevels)
        channels_[level] = std::make_shared<LogChannel>(file_);
}

void Logger::Close()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (file_ && file_->is_open())
        file_->close();
    fileName_.clear();
    channels_.clear();
}

void Logger::SetFolder(const std::string& folder)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    folder_ = folder;
}

std::string Logger::Folder() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return folder_;
}

std::string Logger::FileName() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return fileName_;
}

std::string LogTimestamp()
{
    const auto steadyMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    const std::tm local = localNow();
    char buf[32];
    std::strftime(buf, sizeof buf, "[%H:%M:%S", &local);
    std::string out(buf);
    const auto ms = static_cast<unsigned>(steadyMs % 1000);
    out += '.';
    out += static_cast<char>('0' + ms / 100);
    out += static_cast<char>('0' + ms / 10 % 10);
    out += static_cast<char>('0' + ms % 10);
    out += ']';
    return out;
}

void LogHexDump(std::string_view prefix, const void* data, std::uint32_t len)
{
    // Skip the formatting work entirely while logging is off.
    if (!Logger::Get().HasChannel(1))
        return;
    static constexpr char kHex[] = "0123456789abcdef";
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (bytes == nullptr)
        len = 0;
    std::string line = LogTimestamp();
    line += ' ';
    line += prefix;
    line.reserve(line.size() + std::size_t{len} * 3);
    for (std::uint32_t i = 0; i < len; ++i) {
        line += kHex[bytes[i] >> 4];
        line += kHex[bytes[i] & 0x0F];
        line += ' ';
    }
    Logger& logger = Logger::Get(1, false);
    std::lock_guard<std::recursive_mutex> lock(logger.Mutex());
    Logger::Get(1, true) << line;
    Logger::Get(1, true).EndLine();
}

void setupLogging(bool enable, const std::string& folder)
{
    Logger& logger = Logger::Get(1, false);
    if (!enable) {
        logger.Close();
        return;
    }
    // File names are UTF-8 here, so the folder needs no recoding.
    const fs::path serviceFolder(logDirPath());
    if (serviceFolder.empty()) {
        logger.Close();  // no folder we may write into
        return;
    }
    const fs::path chosen = chooseLogFolder(folder, serviceFolder);
    fs::create_directories(chosen);  // throws; the logger stays as it was

    std::lock_guard<std::recursive_mutex> lock(logger.Mutex());
    logger.SetFolder(chosen.string());
    logger.Open(std::string());
    LogLine("VERSION ", driverVersion());
}
