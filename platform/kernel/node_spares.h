// Nodes of erased table entries, kept for later inserts: a table whose entries come and go at a steady
// rate (IRPs, pool blocks, mappings, timed events) then allocates nothing once warm. Guarded by whatever
// guards the table.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

namespace sim {

template <typename Table, size_t kKeep = 64>
class NodeSpares {
 public:
  using Node = typename Table::node_type;

  void Keep(Node node) {
    if (node && spares_.size() < kKeep) spares_.push_back(std::move(node));
  }

  // Erases the entry at `position` (an iterator) or of `key`; false when there was none.
  template <typename PositionOrKey>
  bool Erase(Table& table, const PositionOrKey& at) {
    Node node = table.extract(at);
    if (!node) return false;
    Keep(std::move(node));
    return true;
  }

  // Maps: `key` -> `value`; an existing entry of a unique key gets the new value.
  template <typename Key, typename Value>
  typename Table::iterator Put(Table& table, const Key& key, const Value& value) {
    if (spares_.empty()) {
      if constexpr (std::is_same_v<decltype(table.emplace(key, value)), typename Table::iterator>) {
        return table.emplace(key, value);
      } else {
        auto [it, inserted] = table.try_emplace(key, value);
        if (!inserted) it->second = value;
        return it;
      }
    }
    Node node = TakeSpare();
    node.key() = key;
    node.mapped() = value;
    return InsertNode(table, std::move(node));
  }

  // Sets: adds `key`; false when it was there already.
  template <typename Key>
  bool Add(Table& table, const Key& key) {
    if (spares_.empty()) return table.insert(key).second;
    Node node = TakeSpare();
    node.value() = key;
    auto result = table.insert(std::move(node));
    if (!result.inserted) Keep(std::move(result.node));
    return result.inserted;
  }

 private:
  Node TakeSpare() {
    Node node = std::move(spares_.back());
    spares_.pop_back();
    return node;
  }

  typename Table::iterator InsertNode(Table& table, Node node) {
    if constexpr (std::is_same_v<decltype(table.insert(std::move(node))), typename Table::iterator>) {
      return table.insert(std::move(node));
    } else {
      auto result = table.insert(std::move(node));
      if (!result.inserted) {
        result.position->second = std::move(result.node.mapped());
        Keep(std::move(result.node));
      }
      return result.position;
    }
  }

  std::vector<Node> spares_;
};

}  // namespace sim
