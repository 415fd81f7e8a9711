#include "support/log_capture.h"

#include <cctype>
#include <cstdlib>

#include "base/status_log.h"

namespace {

// "Www Mmm dd hh:mm:ss yyyy" with the day space-padded.
bool is_time_line(const std::string& s)
{
    if (s.size() < 24)
        return false;
    auto alpha = [&](size_t i) { return std::isalpha(static_cast<unsigned char>(s[i])) != 0; };
    auto digit = [&](size_t i) { return std::isdigit(static_cast<unsigned char>(s[i])) != 0; };
    return alpha(0) && alpha(1) && alpha(2) && s[3] == ' ' && alpha(4) && alpha(5) && alpha(6) &&
           s[7] == ' ' && (s[8] == ' ' || digit(8)) && digit(9) && s[10] == ' ' && digit(11) &&
           digit(12) && s[13] == ':' && digit(14) && digit(15) && s[16] == ':' && digit(17) &&
           digit(18) && s[19] == ' ' && digit(20) && digit(21) && digit(22) && digit(23);
}

const std::string kUserPrefix = " - User# ";

void split_code(StatusLogEntry& e, const std::string& body)
{
    e.message = body;
    size_t colon = body.rfind(": ");
    if (colon == std::string::npos)
        return;
    std::string tail = body.substr(colon + 2);
    if (tail.empty())
        return;
    size_t i = tail[0] == '-' ? 1 : 0;
    if (i == tail.size())
        return;
    for (; i < tail.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(tail[i])))
            return;
    }
    e.has_code = true;
    e.code = std::atoi(tail.c_str());
    e.message = body.substr(0, colon);
}

} // namespace

std::vector<StatusLogEntry> parse_status_log(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::vector<StatusLogEntry> entries;
    for (size_t i = 0; i < lines.size(); ++i) {
        StatusLogEntry e;
        const bool pair = is_time_line(lines[i]) && i + 1 < lines.size() &&
                          lines[i + 1].compare(0, kUserPrefix.size(), kUserPrefix) == 0;
        if (pair) {
            e.time_line = lines[i];
            e.line = lines[i + 1];
            size_t tab = e.line.find('\t');
            split_code(e, tab == std::string::npos ? std::string() : e.line.substr(tab + 1));
            ++i;
        } else {
            e.line = lines[i];
            e.message = lines[i];
        }
        entries.push_back(e);
    }
    return entries;
}

LogCapture::LogCapture() : dir_(), cwd_(dir_.path())
{
    kvCloseStatusLog();
}

LogCapture::~LogCapture()
{
    kvCloseStatusLog();
}

std::string LogCapture::log_path() const
{
    return dir_.file(kStatusLogName);
}

bool LogCapture::log_exists() const
{
    return file_exists(log_path());
}

std::string LogCapture::text() const
{
    return log_exists() ? read_file(log_path()) : std::string();
}

std::vector<StatusLogEntry> LogCapture::entries() const
{
    return parse_status_log(text());
}
