// A bounded dictionary that drops the least recently used entry when full.
// Not synchronised: a read reorders the recency list, so every access needs
// the owner's exclusion.
#pragma once

#include <cassert>
#include <cstddef>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vantorell::netfilter {

template <typename Key, typename Value, typename Hash = std::hash<Key>>
class LRUDict {
 public:
  explicit LRUDict(size_t capacity) : capacity_(capacity) {
    assert(capacity >= 1);
    index_.reserve(capacity);
  }

  // Present: the entry becomes the most recently used; its value is returned.
  Value* Get(const Key& key) {
    const auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return &it->second->second;
  }
  std::optional<Value> Read(const Key& key) {
    if (Value* v = Get(key)) return *v;
    return std::nullopt;
  }

  void Set(const Key& key, Value value) {
    const auto it = index_.find(key);
    if (it != index_.end()) {
      it->second->second = std::move(value);
      order_.splice(order_.begin(), order_, it->second);
      return;
    }
    if (index_.size() >= capacity_) EvictLeastRecentlyUsed();
    order_.emplace_front(key, std::move(value));
    index_.emplace(key, order_.begin());
  }

  // Writing no value removes the key.
  void Write(const Key& key, std::optional<Value> value) {
    if (value) {
      Set(key, std::move(*value));
    } else {
      RemoveValue(key);
    }
  }

  std::optional<Value> RemoveValue(const Key& key) {
    const auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    std::optional<Value> out = std::move(it->second->second);
    order_.erase(it->second);
    index_.erase(it);
    return out;
  }

  size_t count() const { return index_.size(); }
  size_t capacity() const { return capacity_; }
  bool Contains(const Key& key) const { return index_.count(key) != 0; }

  std::vector<Key> keys() const {
    std::vector<Key> out;
    out.reserve(index_.size());
    for (const auto& [k, unused] : index_) out.push_back(k);
    return out;
  }

 private:
  void EvictLeastRecentlyUsed() {
    if (order_.empty()) return;
    index_.erase(order_.back().first);
    order_.pop_back();
  }

  using Order = std::list<std::pair<Key, Value>>;
  size_t capacity_;
  Order order_;  // most recently used first
  std::unordered_map<Key, typename Order::iterator, Hash> index_;
};

}  // namespace vantorell::netfilter
