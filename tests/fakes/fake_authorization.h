// Authorization Services as a script. Each rights request is answered with
// the next scripted result (denied once the script runs out), and every call
// is recorded with copies of what it was given, so tests can assert the order
// of calls and each argument after the caller's buffers are gone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/authorization.h"

namespace fakes {

class FakeAuthorization final : public platform::Authorization {
 public:
  struct Item {
    std::string name;
    std::string value;          // read up to its NUL
    std::size_t value_length;   // as the caller stated it
    bool value_ends_at_length;  // the byte at value_length is NUL
    std::uint32_t flags;
  };
  struct Call {
    std::string operation;  // "create", "copy", "execute" or "free"
    platform::AuthorizationRef reference;
    platform::AuthorizationFlags flags;  // the flags or options argument
    bool environment_given;
    // create and copy: the rights set passed
    bool rights_given;
    std::vector<Item> items;
    bool reference_was_empty;      // create: *out was null on entry
    bool authorized_rights_asked;  // copy
    // execute
    std::string tool_path;
    std::vector<std::string> arguments;  // up to the null entry
    bool pipe_asked;
  };

  // The script: results of the rights requests, in order.
  std::vector<platform::OSStatus> answers;
  // Whether AuthorizationCreate fills in a reference at all.
  bool create_fills_reference = true;
  // What AuthorizationExecuteWithPrivileges answers: whether a copy starts.
  platform::OSStatus execute_answer = platform::errAuthorizationSuccess;

  std::vector<Call> calls;

  // The reference this fake hands out; an address nobody dereferences.
  platform::AuthorizationRef reference() {
    return reinterpret_cast<platform::AuthorizationRef>(&token_);
  }

  // "create", "copy 2", "copy 3", "execute", "free 8": the calls in order,
  // with the flags of those whose flags tell them apart.
  std::vector<std::string> operations() const {
    std::vector<std::string> names;
    for (const Call& call : calls) {
      const bool flags_matter = call.operation == "copy" || call.operation == "free";
      names.push_back(flags_matter ? call.operation + " " + std::to_string(call.flags)
                                   : call.operation);
    }
    return names;
  }
  std::vector<const Call*> calls_of(const std::string& operation) const {
    std::vector<const Call*> found;
    for (const Call& call : calls) {
      if (call.operation == operation) found.push_back(&call);
    }
    return found;
  }

  platform::OSStatus AuthorizationCreate(const platform::AuthorizationRights* rights,
                                         const platform::AuthorizationEnvironment* environment,
                                         platform::AuthorizationFlags flags,
                                         platform::AuthorizationRef* out) override {
    Call call = base("create", nullptr, flags, environment);
    call.rights_given = rights != nullptr;
    call.items = items_of(rights);
    call.reference_was_empty = out != nullptr && *out == nullptr;
    calls.push_back(call);
    if (out != nullptr && create_fills_reference) *out = reference();
    return platform::errAuthorizationSuccess;
  }

  platform::OSStatus AuthorizationCopyRights(platform::AuthorizationRef authorization,
                                             const platform::AuthorizationRights* rights,
                                             const platform::AuthorizationEnvironment* environment,
                                             platform::AuthorizationFlags flags,
                                             platform::AuthorizationRights** authorized) override {
    Call call = base("copy", authorization, flags, environment);
    call.rights_given = rights != nullptr;
    call.items = items_of(rights);
    call.authorized_rights_asked = authorized != nullptr;
    calls.push_back(call);
    const std::size_t request = calls_of("copy").size() - 1;
    return request < answers.size() ? answers[request] : platform::errAuthorizationDenied;
  }

  platform::OSStatus AuthorizationExecuteWithPrivileges(platform::AuthorizationRef authorization,
                                                        const char* tool_path,
                                                        platform::AuthorizationFlags options,
                                                        char* const* arguments,
                                                        std::FILE** pipe) override {
    Call call = base("execute", authorization, options, nullptr);
    call.tool_path = tool_path == nullptr ? "(null)" : tool_path;
    for (std::size_t i = 0; arguments != nullptr && arguments[i] != nullptr; ++i) {
      call.arguments.push_back(arguments[i]);
    }
    call.pipe_asked = pipe != nullptr;
    calls.push_back(call);
    return execute_answer;
  }

  platform::OSStatus AuthorizationFree(platform::AuthorizationRef authorization,
                                       platform::AuthorizationFlags flags) override {
    calls.push_back(base("free", authorization, flags, nullptr));
    return platform::errAuthorizationSuccess;
  }

 private:
  static Call base(const char* operation, platform::AuthorizationRef reference,
                   platform::AuthorizationFlags flags,
                   const platform::AuthorizationEnvironment* environment) {
    Call call{};
    call.operation = operation;
    call.reference = reference;
    call.flags = flags;
    call.environment_given = environment != nullptr;
    return call;
  }
  static std::vector<Item> items_of(const platform::AuthorizationRights* rights) {
    std::vector<Item> items;
    if (rights == nullptr || rights->items == nullptr) return items;
    for (std::uint32_t i = 0; i < rights->count; ++i) {
      const platform::AuthorizationItem& item = rights->items[i];
      const char* value = static_cast<const char*>(item.value);
      items.push_back({item.name == nullptr ? "(null)" : item.name, value == nullptr ? "" : value,
                       item.valueLength, value != nullptr && value[item.valueLength] == '\0',
                       item.flags});
    }
    return items;
  }

  int token_ = 0;
};

}  // namespace fakes
