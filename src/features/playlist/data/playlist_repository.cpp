#include "features/playlist/data/playlist_repository.h"

#include <glib.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <unordered_map>
#include <utility>

#include "core/async/errors.h"
#include "core/async/main_loop.h"
#include "core/storage/app_directories.h"
#include "core/storage/atomic_file.h"
#include "core/storage/file_tree.h"

namespace pelora {
namespace {

bool isBlank(const std::string& text) {
    for (const char c : text) {
        if (!g_ascii_isspace(c)) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) {
        return std::nullopt;
    }
    return std::move(content).str();
}

std::vector<MediaItem> itemsFromText(const std::string& text) {
    // Read into the map-backed type: an ordered object looks keys up linearly, which a
    // file with a huge object would turn quadratic. Key order does not matter on reading.
    const nlohmann::json document = nlohmann::json::parse(text);
    if (!document.is_array()) {
        throw FormatError("the playlist is not an array");
    }
    std::vector<MediaItem> items;
    items.reserve(document.size());
    for (const nlohmann::json& element : document) {
        items.push_back(MediaItem::fromJson(element));
    }
    return items;
}

// The text of one item as an element of the two-space indented array.
std::string elementText(const MediaItem& item) {
    const nlohmann::ordered_json wrapper = nlohmann::ordered_json::array({item.toJson()});
    // A file name that is not valid UTF-8 gets replacement characters rather than
    // making the whole playlist unsavable.
    const std::string text =
        wrapper.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    // "[\n" + element + "\n]"
    return text.substr(2, text.size() - 4);
}

}  // namespace

// The text of each item as last written, by id: an item unchanged since is not turned
// into text again.
struct PlaylistRepository::WrittenElements {
    struct Element {
        MediaItem item;
        std::string text;
    };
    std::unordered_map<std::string, Element> byId;
};

namespace {

// The same text as one dump of the whole array, built item by item (reusing the text of
// items unchanged since the last save) so that a long playlist is turned into text over
// several turns of the loop.
Task<std::string> itemsToText(std::vector<MediaItem> items,
                              std::shared_ptr<const PlaylistRepository::WrittenElements> previous,
                              std::shared_ptr<PlaylistRepository::WrittenElements> next) {
    constexpr auto kSlice = std::chrono::milliseconds(4);
    if (items.empty()) {
        co_return "[]";
    }
    std::string text = "[\n";
    auto sliceStart = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i != 0) {
            text += ",\n";
        }
        MediaItem& item = items[i];
        const std::string* unchanged = nullptr;
        if (previous) {
            const auto written = previous->byId.find(item.id);
            if (written != previous->byId.end() && written->second.item == item) {
                unchanged = &written->second.text;
            }
        }
        std::string element = unchanged ? *unchanged : elementText(item);
        text += element;
        const std::string id = item.id;
        next->byId.insert_or_assign(id, PlaylistRepository::WrittenElements::Element{
                                            .item = std::move(item), .text = std::move(element)});
        if (i % 32 == 31 && std::chrono::steady_clock::now() - sliceStart > kSlice) {
            co_await nextTurn();
            sliceStart = std::chrono::steady_clock::now();
        }
    }
    text += "\n]";
    co_return text;
}

void keepUnreadableCopy(const std::string& path, const std::string& content) {
    try {
        writeFileAtomically(path + PlaylistRepository::kUnreadableSuffix, content);
    } catch (...) {
        // Nothing more can be done; load still returns an empty playlist.
    }
}

}  // namespace

PlaylistRepository::PlaylistRepository(std::string directory) : directory_(std::move(directory)) {}

std::optional<std::string> PlaylistRepository::resolveStorageFile() const {
    std::optional<std::string> directory = directory_;
    if (directory_.empty()) {
        directory = applicationSupportDirectory();
    } else if (g_mkdir_with_parents(directory_.c_str(), 0700) != 0) {
        directory.reset();
    }
    if (!directory) {
        return std::nullopt;
    }
    return *directory + "/" + kFileName;
}

Task<std::vector<MediaItem>> PlaylistRepository::load() const {
    const auto path = resolveStorageFile();
    if (!path || !pathExists(*path)) {
        co_return std::vector<MediaItem>{};
    }
    const auto text = readWholeFile(*path);
    if (!text || isBlank(*text)) {
        co_return std::vector<MediaItem>{};
    }
    try {
        co_return itemsFromText(*text);
    } catch (...) {
        keepUnreadableCopy(*path, *text);
    }
    co_return std::vector<MediaItem>{};
}

Task<void> PlaylistRepository::save(std::vector<MediaItem> items) const {
    try {
        const auto path = resolveStorageFile();
        if (!path) {
            co_return;
        }
        auto next = std::make_shared<WrittenElements>();
        std::string text = co_await itemsToText(std::move(items), written_, next);
        co_await writeFileAtomicallyOverTurns(*path, std::move(text));
        written_ = std::move(next);
    } catch (...) {
        // The previous file stays whole; the next change tries again.
    }
}

}  // namespace pelora
