// Typed values registered with the shell (the application state and the plug-ins): one per type,
// the first registration wins.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>

#include "base/result.h"

namespace vellorand::shell {

class StateRegistry {
 public:
  // False (and `value` dropped) when a value of this type is already registered.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)))
        .second;
  }

  // The registered value, or the shell's "state not managed" error naming the command.
  template <class T>
  Result<std::shared_ptr<T>> get(std::string_view command) const {
    auto value = find(std::type_index(typeid(T)));
    if (!value) return Err{not_managed_text(command)};
    return std::static_pointer_cast<T>(value);
  }

  template <class T>
  std::shared_ptr<T> try_get() const {
    return std::static_pointer_cast<T>(find(std::type_index(typeid(T))));
  }

  bool has(std::type_index type) const { return find(type) != nullptr; }

  static std::string not_managed_text(std::string_view command) {
    return "state not managed for field `state` on command `" + std::string(command) +
           "`. You must call `.manage()` before using this command";
  }

 private:
  std::shared_ptr<void> find(std::type_index type) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(type);
    return it == values_.end() ? nullptr : it->second;
  }

  mutable std::mutex mutex_;  // guards values_
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace vellorand::shell
