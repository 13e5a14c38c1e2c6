// reg query|add|delete under HKEY_CURRENT_USER, with the values kept in one JSON file in the XDG data folder.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "command_line.h"

namespace {

using namespace standin;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The one spelling of the prefix that is stored and printed; currentUserKey rewrites the short
// form to it, so both forms reach the same entry.
constexpr std::string_view hive = "HKEY_CURRENT_USER\\";

struct Request
{
    std::string operation;
    std::string key; // "HKEY_CURRENT_USER\…" as the user spelled the rest
    // Optional only while parsing: parse refuses a request without /v, so query, add and remove
    // dereference it unchecked.
    std::optional<std::string> name;
    std::string type = "REG_SZ";
    std::string data;
    bool force = false;
};

fs::path storeFile()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // An empty XDG_DATA_HOME counts as unset. Without HOME as well, the path starts at the current
    // folder.
    const fs::path folder = data && *data ? fs::path(data) : fs::path(home ? home : ".") / ".local" / "share";
    return folder / "korvandish-standins" / "registry.json";
}

int invalidSyntax()
{
    printErrorLine("ERROR: Invalid syntax.");
    printErrorLine("Type \"REG /?\" for usage.");
    return 1;
}

int missingValue()
{
    printErrorLine("ERROR: The system was unable to find the specified registry key or value.");
    return 1;
}

int completed()
{
    printLine("The operation completed successfully.");
    return 0;
}

// "HKCU\X" and "HKEY_CURRENT_USER\X" in any case; nothing for other hives.
std::optional<std::string> currentUserKey(const std::string& key)
{
    // For example "hkcu\Software\App\" becomes "HKEY_CURRENT_USER\Software\App": the prefix is
    // normalised, trailing backslashes go, and the rest keeps its spelling. A prefix with nothing
    // but backslashes after it names no key.
    for (const std::string_view prefix : {std::string_view("HKCU\\"), hive}) {
        if (key.size() > prefix.size() && sameText(key.substr(0, prefix.size()), prefix)) {
            std::string rest = key.substr(prefix.size());
            while (rest.ends_with('\\')) {
                rest.pop_back();
            }
            if (rest.empty()) {
                return std::nullopt;
            }
            return std::string(hive) + rest;
        }
    }
    return std::nullopt;
}

std::optional<unsigned long> parseDword(const std::string& text)
{
    unsigned long value = 0;
    // "0x1F" gives 31 and "010" gives 10, since only the prefix selects base 16. A bare "0x" is
    // read as decimal, stops at the x and is refused, as is "-1", because from_chars takes no
    // minus sign for unsigned types.
    const bool hex = text.size() > 2 && sameText(text.substr(0, 2), "0x");
    const char* first = text.data() + (hex ? 2 : 0);
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(first, last, value, hex ? 16 : 10);
    // unsigned long has 64 bits on 64-bit Linux, so from_chars alone would let values beyond a
    // DWORD through.
    if (text.empty() || error != std::errc() || end != last || value > 0xffffffffUL) {
        return std::nullopt;
    }
    return value;
}

// Asks like Windows does; a closed input is a no.
bool confirmed(const std::string& question)
{
    std::fputs((question + " (Yes/No)? ").c_str(), stdout);
    // The question ends without a newline, so it could stay in the buffer while the program
    // already waits for the answer.
    std::fflush(stdout);
    std::string answer;
    if (!std::getline(std::cin, answer)) {
        printLine("");
        return false;
    }
    return sameText(answer, "y") || sameText(answer, "yes");
}

// The whole store, locked against other reg processes until it goes out of scope.
class Store
{
public:
    Store()
        : m_path(storeFile())
    {
        std::error_code error;
        fs::create_directories(m_path.parent_path(), error);
        // The lock sits on a file of its own because save renames a new file over the store; a
        // lock on the store itself would stay with the replaced file and no longer keep out the
        // next process.
        m_lock = ::open((m_path.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_lock >= 0) {
            ::flock(m_lock, LOCK_EX);
        }
        std::ifstream file(m_path);
        // With exceptions off, a missing or malformed file yields a discarded value, which is no
        // object, so the store then starts empty.
        m_root = Json::parse(file, nullptr, false);
        if (!m_root.is_object()) {
            m_root = Json::object();
        }
        if (!m_root["keys"].is_object()) {
            m_root["keys"] = Json::object();
        }
    }
    ~Store()
    {
        // Closing the descriptor also releases the flock.
        if (m_lock >= 0) {
            ::close(m_lock);
        }
    }
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Finds a value regardless of case; null when the key or the value is absent. The pointer
    // leads into m_root, so don't keep it across set or erase.
    Json* value(const std::string& key, const std::string& name)
    {
        Json& keys = m_root["keys"];
        const auto found = keys.find(lower(key));
        if (found == keys.end()) {
            return nullptr;
        }
        Json& values = (*found)["values"];
        const auto entry = values.find(lower(name));
        return entry == values.end() ? nullptr : &*entry;
    }

    // Entries are filed under lower-case names, with the spelling kept beside them. A key keeps
    // the spelling of its first write, while a value takes that of its latest: adding "Foo" and
    // then "FOO" leaves one entry, shown as "FOO".
    void set(const std::string& key, const std::string& name, Json value)
    {
        Json& entry = m_root["keys"][lower(key)];
        if (!entry.contains("name")) {
            entry["name"] = key;
            entry["values"] = Json::object();
        }
        entry["values"][lower(name)] = std::move(value);
    }

    // Call only after value() has found the entry: operator[] would insert an unknown key as null,
    // and erasing from null throws. The key stays even when its last value goes.
    void erase(const std::string& key, const std::string& name)
    {
        m_root["keys"][lower(key)]["values"].erase(lower(name));
    }

    // Written beside and renamed over, so a reader never sees half a file.
    bool save() const
    {
        // The same folder means the same file system, which rename needs to replace the file in
        // one step.
        const fs::path temporary = m_path.string() + ".part";
        {
            std::ofstream file(temporary, std::ios::trunc);
            // Arguments may hold bytes that are not UTF-8; dump would throw on them, so they are
            // written as replacement characters.
            file << m_root.dump(2, ' ', false, Json::error_handler_t::replace);
            // A failed write, such as on a full disk, shows up here, before the rename, so the old
            // store stays intact.
            if (!file.flush()) {
                return false;
            }
        }
        std::error_code error;
        fs::rename(temporary, m_path, error);
        return !error;
    }

private:
    fs::path m_path;
    int m_lock = -1;
    Json m_root;
};

std::optional<Request> parse(const std::vector<std::string>& args)
{
    if (args.size() < 2) {
        return std::nullopt;
    }
    Request request;
    request.operation = lower(args[0]);
    request.key = args[1];
    // An option takes the next argument unseen, so "/d /f" stores the text "/f". An option missing
    // its value falls through to the refusal, and of repeated options the last wins.
    for (size_t i = 2; i < args.size(); ++i) {
        const std::string option = lower(args[i]);
        const bool hasValue = i + 1 < args.size();
        if (option == "/v" && hasValue) {
            request.name = args[++i];
        } else if (option == "/t" && hasValue) {
            request.type = args[++i];
        } else if (option == "/d" && hasValue) {
            request.data = args[++i];
        } else if (option == "/f") {
            request.force = true;
        } else {
            return std::nullopt;
        }
    }
    if (!request.name) {
        return std::nullopt;
    }
    return request;
}

int query(Store& store, const Request& request)
{
    const Json* value = store.value(request.key, *request.name);
    if (!value) {
        return missingValue();
    }
    std::string data;
    // The JSON type, not the stored type name, picks the format: add stores a DWORD as an unsigned
    // number, so 26 prints as 0x1a. The longest result, 0xffffffff, fits the buffer with room to
    // spare.
    if ((*value)["data"].is_number_unsigned()) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%lx", (*value)["data"].get<unsigned long>());
        data = text;
    } else {
        data = (*value)["data"].get<std::string>();
    }
    printLine("");
    printLine(request.key);
    printLine("    " + (*value)["name"].get<std::string>() + "    " + (*value)["type"].get<std::string>() + "    "
              + data);
    printLine("");
    return 0;
}

int add(Store& store, const Request& request)
{
    // The value is built completely before the store is touched, so a bad type or number is
    // refused before any question. The type is stored in its canonical spelling, even if given as
    // "reg_sz".
    Json value{{"name", *request.name}, {"type", request.type}};
    if (sameText(request.type, "REG_SZ")) {
        value["type"] = "REG_SZ";
        value["data"] = request.data;
    } else if (sameText(request.type, "REG_DWORD")) {
        const auto number = parseDword(request.data);
        if (!number) {
            printErrorLine("ERROR: Invalid syntax. Specify valid numeric value for '/d'.");
            return 1;
        }
        value["type"] = "REG_DWORD";
        value["data"] = *number;
    } else {
        return invalidSyntax();
    }
    // The order matters: the question comes only without /f and only when there is a value to
    // overwrite.
    if (!request.force && store.value(request.key, *request.name)
        && !confirmed("Value " + *request.name + " exists, overwrite")) {
        printLine("The operation was canceled by the user.");
        return 1;
    }
    store.set(request.key, *request.name, std::move(value));
    if (!store.save()) {
        printErrorLine("ERROR: Access is denied.");
        return 1;
    }
    return completed();
}

int remove(Store& store, const Request& request)
{
    if (!store.value(request.key, *request.name)) {
        return missingValue();
    }
    if (!request.force && !confirmed("Delete the registry value " + *request.name)) {
        printLine("The operation was canceled by the user.");
        return 1;
    }
    store.erase(request.key, *request.name);
    if (!store.save()) {
        printErrorLine("ERROR: Access is denied.");
        return 1;
    }
    return completed();
}

} // namespace

int main(int argc, char** argv)
{
    auto request = parse(std::vector<std::string>(argv + 1, argv + argc));
    if (!request) {
        return invalidSyntax();
    }
    const auto key = currentUserKey(request->key);
    if (!key) {
        printErrorLine("ERROR: Invalid key name.");
        printErrorLine("Type \"REG /?\" for usage.");
        return 1;
    }
    request->key = *key;
    // Opened only after the syntax and key checks, so a refused key never waits for the lock. The
    // lock is then held until main returns, even during a question, so no other reg process
    // changes the value before the answer.
    Store store;
    if (request->operation == "query") {
        return query(store, *request);
    }
    if (request->operation == "add") {
        return add(store, *request);
    }
    if (request->operation == "delete") {
        return remove(store, *request);
    }
    return invalidSyntax();
}
