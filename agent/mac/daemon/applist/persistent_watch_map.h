// An immutable ordered map from watch key to entry whose updates share
// everything they do not change: setting or erasing one key copies only the
// O(log n) nodes on its path (a treap with priorities taken from a hash of
// the key, so its shape does not depend on the order of changes). Old
// versions stay valid for as long as someone holds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace vantorell::applist {

template <typename V>
class PersistentKeyMap {
 public:
  using value_type = std::pair<const uint64_t, V>;

  struct Node {
    Node(uint64_t k, V v, std::shared_ptr<const Node> l, std::shared_ptr<const Node> r)
        : key(k), kv(std::make_shared<const value_type>(k, std::move(v))), priority(Mix(k)), left(std::move(l)),
          right(std::move(r)) {}
    // A path copy: the entry itself is shared, never copied.
    Node(const Node& from, std::shared_ptr<const Node> l, std::shared_ptr<const Node> r)
        : key(from.key), kv(from.kv), priority(from.priority), left(std::move(l)), right(std::move(r)) {}
    uint64_t key;
    std::shared_ptr<const value_type> kv;
    uint64_t priority;
    std::shared_ptr<const Node> left;
    std::shared_ptr<const Node> right;
  };
  using NodePtr = std::shared_ptr<const Node>;

  // In-order (ascending key) walk.
  class const_iterator {
   public:
    const_iterator() = default;
    explicit const_iterator(const Node* root) { Descend(root); }
    const value_type& operator*() const { return *path_.back()->kv; }
    const value_type* operator->() const { return path_.back()->kv.get(); }
    const_iterator& operator++() {
      const Node* n = path_.back();
      path_.pop_back();
      Descend(n->right.get());
      return *this;
    }
    bool operator==(const const_iterator& o) const {
      return path_.empty() ? o.path_.empty() : (!o.path_.empty() && path_.back() == o.path_.back());
    }
    bool operator!=(const const_iterator& o) const { return !(*this == o); }

   private:
    void Descend(const Node* n) {
      for (; n; n = n->left.get()) path_.push_back(n);
    }
    std::vector<const Node*> path_;
  };

  PersistentKeyMap() = default;

  // The map of `sorted` (ascending, distinct keys), each node made once:
  // the shape is the one the same keys inserted one by one would give.
  static PersistentKeyMap FromSorted(std::vector<std::pair<uint64_t, V>> sorted) {
    constexpr size_t kNone = static_cast<size_t>(-1);
    const size_t n = sorted.size();
    // The treap's shape by index (a max-heap on the priorities), then the
    // nodes bottom-up.
    std::vector<size_t> left(n, kNone), right(n, kNone), spine;
    for (size_t i = 0; i < n; ++i) {
      const uint64_t priority = Mix(sorted[i].first);
      size_t below = kNone;
      while (!spine.empty() && Mix(sorted[spine.back()].first) < priority) {
        below = spine.back();
        spine.pop_back();
      }
      left[i] = below;
      if (!spine.empty()) right[spine.back()] = i;
      spine.push_back(i);
    }
    auto make = [&](auto&& self, size_t i) -> NodePtr {
      if (i == kNone) return nullptr;
      NodePtr l = self(self, left[i]);
      NodePtr r = self(self, right[i]);
      return std::make_shared<const Node>(sorted[i].first, std::move(sorted[i].second), std::move(l), std::move(r));
    };
    PersistentKeyMap map;
    map.root_ = spine.empty() ? nullptr : make(make, spine.front());
    map.size_ = n;
    return map;
  }

  const V* Find(uint64_t key) const {
    for (const Node* n = root_.get(); n;) {
      if (key == n->key) return &n->kv->second;
      n = key < n->key ? n->left.get() : n->right.get();
    }
    return nullptr;
  }
  bool Contains(uint64_t key) const { return Find(key) != nullptr; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const_iterator begin() const { return const_iterator(root_.get()); }
  const_iterator end() const { return const_iterator(); }

  // Inserts or replaces.
  void Set(uint64_t key, V value) {
    const bool had = Contains(key);
    root_ = had ? Replace(root_, key, std::move(value)) : Insert(root_, key, std::move(value));
    if (!had) ++size_;
  }
  // Returns 1 when the key was there.
  size_t Erase(uint64_t key) {
    if (!Contains(key)) return 0;
    root_ = Remove(root_, key);
    --size_;
    return 1;
  }
  // The keys in [low, high], ascending.
  std::vector<uint64_t> KeysInRange(uint64_t low, uint64_t high) const {
    std::vector<uint64_t> out;
    CollectRange(root_.get(), low, high, out);
    return out;
  }

 private:
  static uint64_t Mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
  }

  static NodePtr Replace(const NodePtr& n, uint64_t key, V value) {
    if (key == n->key) return std::make_shared<const Node>(key, std::move(value), n->left, n->right);
    if (key < n->key) return std::make_shared<const Node>(*n, Replace(n->left, key, std::move(value)), n->right);
    return std::make_shared<const Node>(*n, n->left, Replace(n->right, key, std::move(value)));
  }

  // `key` is absent.
  static NodePtr Insert(const NodePtr& n, uint64_t key, V value) {
    if (!n || Mix(key) > n->priority) {
      auto [l, r] = Split(n, key);
      return std::make_shared<const Node>(key, std::move(value), std::move(l), std::move(r));
    }
    if (key < n->key) return std::make_shared<const Node>(*n, Insert(n->left, key, std::move(value)), n->right);
    return std::make_shared<const Node>(*n, n->left, Insert(n->right, key, std::move(value)));
  }

  // Keys below `key` and keys above it (`key` itself is absent).
  static std::pair<NodePtr, NodePtr> Split(const NodePtr& n, uint64_t key) {
    if (!n) return {nullptr, nullptr};
    if (n->key < key) {
      auto [l, r] = Split(n->right, key);
      return {std::make_shared<const Node>(*n, n->left, std::move(l)), std::move(r)};
    }
    auto [l, r] = Split(n->left, key);
    return {std::move(l), std::make_shared<const Node>(*n, std::move(r), n->right)};
  }

  // Every key of `a` is below every key of `b`.
  static NodePtr Merge(const NodePtr& a, const NodePtr& b) {
    if (!a) return b;
    if (!b) return a;
    if (a->priority > b->priority) return std::make_shared<const Node>(*a, a->left, Merge(a->right, b));
    return std::make_shared<const Node>(*b, Merge(a, b->left), b->right);
  }

  // `key` is present.
  static NodePtr Remove(const NodePtr& n, uint64_t key) {
    if (key == n->key) return Merge(n->left, n->right);
    if (key < n->key) return std::make_shared<const Node>(*n, Remove(n->left, key), n->right);
    return std::make_shared<const Node>(*n, n->left, Remove(n->right, key));
  }

  static void CollectRange(const Node* n, uint64_t low, uint64_t high, std::vector<uint64_t>& out) {
    if (!n) return;
    if (low < n->key) CollectRange(n->left.get(), low, high, out);
    if (low <= n->key && n->key <= high) out.push_back(n->key);
    if (n->key < high) CollectRange(n->right.get(), low, high, out);
  }

  NodePtr root_;
  size_t size_ = 0;
};

}  // namespace vantorell::applist
