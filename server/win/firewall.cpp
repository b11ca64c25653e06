/*
 * Adds or removes one named inbound rule in Windows Firewall through COM. Both public functions
 * make a Com, have Rules load it and fetch the rule collection, and then work on that collection
 * by rule name. COM calls go through function pointers that are null until Com::Load has found
 * them, so nothing may be created or allocated before Rules succeeds. The Com is declared first in
 * both functions, so that it is destroyed last, after the interface pointers and strings that
 * depend on it.
 */
#include "firewall.h"

#include <windows.h>
// After windows.h; INITGUID defines the interfaces' GUIDs here, so that no
// import library of GUIDs is needed.
#include <initguid.h>
#include <netfw.h>

#include <cstdio>
#include <set>

namespace tobrelio_server {

namespace {

// The COM calls come from ole32 and oleaut32, loaded from System32 only by
// "service install --firewall" and "service remove": the program imports
// neither, so serving loads neither.
struct Com {
  HMODULE ole32 = nullptr;
  HMODULE oleaut32 = nullptr;
  HRESULT(WINAPI *initialize)(void *, DWORD) = nullptr;
  void(WINAPI *uninitialize)() = nullptr;
  HRESULT(WINAPI *create)(REFCLSID, IUnknown *, DWORD, REFIID, void **) = nullptr;
  BSTR(WINAPI *allocString)(const OLECHAR *) = nullptr;
  void(WINAPI *freeString)(BSTR) = nullptr;
  // True only after a successful initialize, so the destructor never calls uninitialize through a
  // null pointer or without a matching start.
  bool initialized = false;

  // COM is shut down before the libraries are freed, because uninitialize points into ole32.
  ~Com() {
    if (initialized) uninitialize();
    if (oleaut32 != nullptr) FreeLibrary(oleaut32);
    if (ole32 != nullptr) FreeLibrary(ole32);
  }

  // A null module gives a null address, so Load need not check its two library handles separately.
  template <typename Function>
  static bool Find(HMODULE module, const char *name, Function *function) {
    FARPROC address = module == nullptr ? nullptr : GetProcAddress(module, name);
    // A cast through void(*)() is how a found address becomes its type.
    *function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
    return address != nullptr;
  }

  // May stop halfway; whatever was loaded by then is left to the destructor. Call it once per
  // object, as a second call would overwrite the handles.
  bool Load() {
    ole32 = LoadLibraryExW(L"ole32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    oleaut32 = LoadLibraryExW(L"oleaut32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!Find(ole32, "CoInitializeEx", &initialize) || !Find(ole32, "CoUninitialize", &uninitialize) ||
        !Find(ole32, "CoCreateInstance", &create) || !Find(oleaut32, "SysAllocString", &allocString) ||
        !Find(oleaut32, "SysFreeString", &freeString))
      return false;
    HRESULT result = initialize(nullptr, COINIT_APARTMENTTHREADED);
    // S_FALSE, for a thread that already has COM initialized, counts as success and must be
    // balanced by an uninitialize too.
    initialized = SUCCEEDED(result);
    return initialized;
  }
};

// One COM pointer, released when it goes out of scope.
template <typename Interface>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (pointer_ != nullptr) pointer_->Release();
  }
  ComPtr(const ComPtr &) = delete;
  ComPtr &operator=(const ComPtr &) = delete;
  // Overwrites the pointer without releasing an old one, so pass it only while the ComPtr is
  // empty.
  Interface **put() { return &pointer_; }
  void **put_void() { return reinterpret_cast<void **>(&pointer_); }
  Interface *operator->() const { return pointer_; }

 private:
  Interface *pointer_ = nullptr;
};

// A BSTR, freed when it goes out of scope.
class Bstr {
 public:
  Bstr(Com &com, const std::wstring &text) : com_(com), text_(com.allocString(text.c_str())) {}
  ~Bstr() {
    if (text_ != nullptr) com_.freeString(text_);
  }
  Bstr(const Bstr &) = delete;
  Bstr &operator=(const Bstr &) = delete;
  BSTR get() const { return text_; }

 private:
  // Held by reference for freeString, so the Com must outlive the string.
  Com &com_;
  BSTR text_;
};

// Result 0x80070005 while doing "add the firewall rule" reads "cannot add the firewall rule
// (Windows Firewall, HRESULT 0x80070005)".
std::string Failure(const char *doing, HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  return std::string("cannot ") + doing + " (Windows Firewall, HRESULT " + code + ")";
}

// The policy object is released on return; the collection holds its own reference and stays
// usable.
bool Rules(Com &com, ComPtr<INetFwRules> &rules, std::string *why) {
  if (!com.Load()) {
    *why = "cannot reach Windows Firewall: COM is not available";
    return false;
  }
  ComPtr<INetFwPolicy2> policy;
  HRESULT result =
      com.create(CLSID_NetFwPolicy2, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwPolicy2, policy.put_void());
  if (SUCCEEDED(result)) result = policy->get_Rules(rules.put());
  if (FAILED(result)) {
    *why = Failure("reach the firewall's rules", result);
    return false;
  }
  return true;
}

}  // namespace

bool AddFirewallRule(const std::vector<ListenAddress> &listen, std::string *why) {
  // Loopback is never filtered; port 0 is known only once bound.
  std::set<unsigned> ports;
  for (const ListenAddress &address : listen) {
    bool loopback = address.host.rfind("127.", 0) == 0 || address.host == "::1";
    if (address.port != 0 && !loopback) ports.insert(address.port);
  }
  if (ports.empty()) {
    *why = "--firewall: no listener that other machines reach has a fixed port";
    return false;
  }
  std::wstring portList;
  for (unsigned port : ports) portList += (portList.empty() ? L"" : L",") + std::to_wstring(port);
  wchar_t path[MAX_PATH + 1];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH + 1);
  // A path too long for the buffer returns the buffer's full size, MAX_PATH + 1, so the second
  // test catches truncation.
  if (length == 0 || length > MAX_PATH) {
    *why = "cannot find the program's own path";
    return false;
  }

  Com com;
  ComPtr<INetFwRules> rules;
  if (!Rules(com, rules, why)) return false;
  ComPtr<INetFwRule> rule;
  HRESULT result =
      com.create(CLSID_NetFwRule, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwRule, rule.put_void());
  Bstr name(com, FirewallRuleName), program(com, std::wstring(path, length)), localPorts(com, portList),
      grouping(com, L"tobrelio"),
      description(com, L"Modbus TCP clients of the tobrelio board server (tobrelio-server service install)");
  // The first failure skips the remaining setters and keeps its code for the message; a failed
  // create also lands here, so the null rule is never used.
  if (SUCCEEDED(result)) result = rule->put_Name(name.get());
  if (SUCCEEDED(result)) result = rule->put_Description(description.get());
  if (SUCCEEDED(result)) result = rule->put_Grouping(grouping.get());
  if (SUCCEEDED(result)) result = rule->put_ApplicationName(program.get());
  // The protocol goes before the ports: the firewall refuses local ports on a rule whose protocol
  // is not yet TCP or UDP.
  if (SUCCEEDED(result)) result = rule->put_Protocol(NET_FW_IP_PROTOCOL_TCP);
  if (SUCCEEDED(result)) result = rule->put_LocalPorts(localPorts.get());
  if (SUCCEEDED(result)) result = rule->put_Direction(NET_FW_RULE_DIR_IN);
  if (SUCCEEDED(result)) result = rule->put_Action(NET_FW_ACTION_ALLOW);
  if (SUCCEEDED(result)) result = rule->put_Profiles(NET_FW_PROFILE2_ALL);
  if (SUCCEEDED(result)) result = rule->put_Enabled(VARIANT_TRUE);
  if (FAILED(result)) {
    *why = Failure("make the firewall rule", result);
    return false;
  }
  // Done only once the new rule is complete, so a failure while building it leaves the older rule
  // in place.
  rules->Remove(name.get());  // an older one, if any
  result = rules->Add(rule.operator->());
  if (FAILED(result)) {
    *why = Failure("add the firewall rule", result);
    return false;
  }
  return true;
}

bool RemoveFirewallRule(std::string *why) {
  Com com;
  ComPtr<INetFwRules> rules;
  if (!Rules(com, rules, why)) return false;
  Bstr name(com, FirewallRuleName);
  // Fetched only to learn whether the rule exists; removal goes by name.
  ComPtr<INetFwRule> rule;
  // A firewall that shows no such rule has none of ours to remove.
  if (FAILED(rules->Item(name.get(), rule.put()))) return true;
  HRESULT result = rules->Remove(name.get());
  if (FAILED(result)) {
    *why = Failure("remove the firewall rule", result);
    return false;
  }
  return true;
}

}  // namespace tobrelio_server
