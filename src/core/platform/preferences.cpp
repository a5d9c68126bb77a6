#include "platform/preferences.hpp"

#include <cstdlib>
#include <string>

#include "platform/door.hpp"
#include "platform/home.hpp"
#include "platform/mount_gate.hpp"

namespace brimvale::platform {

namespace {

std::optional<PlistValue> readPreference(const std::string& domain, const std::string& key) {
    MountGate gate;
    auto home = homeFolder(gate);
    if (!home) return std::nullopt;
    // The preference system reads a domain's file through a link (settings-sync tools make them),
    // which may lead to a disk that no longer answers.
    const std::string file = *home + "/Library/Preferences/" + std::string(domain) + ".plist";
    if (!gate.answers(file)) return std::nullopt;
    auto plist = Plist::readFile(file, Files::Links::follow);
    if (!plist) return std::nullopt;
    const PlistValue* value = plist->find(key);
    if (!value) return std::nullopt;
    return *value;
}

}  // namespace

std::optional<PlistValue> preference(std::string_view domain, std::string_view key) {
    // A domain is a reverse-DNS name; anything that could leave the Preferences folder is none.
    if (domain.empty() || domain.find('/') != std::string_view::npos || domain.starts_with("."))
        return std::nullopt;
    // Within a scan, read behind its door as any read: the home's disk may stop answering after its
    // first answer.
    const char* home = std::getenv("HOME");
    return Door::readWith<PlistValue>(
        home && home[0] == '/' ? home : "/",
        [domain = std::string(domain), key = std::string(key)] { return readPreference(domain, key); });
}

}  // namespace brimvale::platform
