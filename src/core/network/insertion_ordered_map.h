#pragma once

#include <string>
#include <utility>
#include <vector>

namespace pelora {

// A small map from text keys that keeps the order in which keys were first inserted;
// replacing a value keeps its key's place.
template <typename V>
class InsertionOrderedMap {
  public:
    void set(const std::string& key, V value) {
        if (auto* existing = find(key)) {
            *existing = std::move(value);
        } else {
            entries_.emplace_back(key, std::move(value));
        }
    }
    void erase(const std::string& key) {
        std::erase_if(entries_, [&](const auto& entry) { return entry.first == key; });
    }
    V* find(const std::string& key) { return findIn(entries_, key); }
    const V* find(const std::string& key) const { return findIn(entries_, key); }
    size_t size() const { return entries_.size(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

  private:
    template <typename Entries>
    static auto findIn(Entries& entries, const std::string& key) -> decltype(&entries[0].second) {
        for (auto& entry : entries) {
            if (entry.first == key) {
                return &entry.second;
            }
        }
        return nullptr;
    }

    std::vector<std::pair<std::string, V>> entries_;
};

}  // namespace pelora
