#include "service/firewall.h"

#include <netfw.h>
#include <objbase.h>
#include <oleauto.h>

#include "service/windows.h"

namespace kovhasp::tool::service {

namespace {

constexpr wchar_t kRule[] = L"kovhasp";

// COM for the life of one call.
struct Com {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ~Com() {
    if (SUCCEEDED(hr)) CoUninitialize();
  }
};

template <class T>
struct Ref {
  T *p = nullptr;
  ~Ref() {
    if (p) p->Release();
  }
  T **out() { return &p; }
  T *operator->() const { return p; }
};

struct Bstr {
  BSTR b;
  explicit Bstr(const std::wstring &s) : b(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {}
  ~Bstr() { SysFreeString(b); }
};

HRESULT rules(Ref<INetFwPolicy2> &policy, Ref<INetFwRules> &list) {
  HRESULT hr = CoCreateInstance(__uuidof(NetFwPolicy2), nullptr, CLSCTX_INPROC_SERVER, __uuidof(INetFwPolicy2),
                                reinterpret_cast<void **>(policy.out()));
  if (SUCCEEDED(hr)) hr = policy->get_Rules(list.out());
  return hr;
}

}  // namespace

bool addFirewallRule(const std::wstring &exe, unsigned short port, const std::string &remote, std::string *error) {
  Com com;
  Ref<INetFwPolicy2> policy;
  Ref<INetFwRules> list;
  Ref<INetFwRule> rule;
  HRESULT hr = FAILED(com.hr) ? com.hr : rules(policy, list);
  if (SUCCEEDED(hr)) {
    const Bstr name(kRule);
    list->Remove(name.b);  // an older rule of ours, with other ports or addresses
    hr = CoCreateInstance(__uuidof(NetFwRule), nullptr, CLSCTX_INPROC_SERVER, __uuidof(INetFwRule),
                          reinterpret_cast<void **>(rule.out()));
  }
  if (SUCCEEDED(hr)) {
    const Bstr name(kRule), description(L"Scrapes of kovhasp serve, the licence exporter"), application(exe),
        ports(std::to_wstring(port)), addresses(wide(remote.empty() ? "*" : remote));
    hr = rule->put_Name(name.b);
    if (SUCCEEDED(hr)) hr = rule->put_Description(description.b);
    if (SUCCEEDED(hr)) hr = rule->put_ApplicationName(application.b);
    if (SUCCEEDED(hr)) hr = rule->put_Protocol(NET_FW_IP_PROTOCOL_TCP);
    if (SUCCEEDED(hr)) hr = rule->put_LocalPorts(ports.b);
    if (SUCCEEDED(hr)) hr = rule->put_RemoteAddresses(addresses.b);
    if (SUCCEEDED(hr)) hr = rule->put_Direction(NET_FW_RULE_DIR_IN);
    if (SUCCEEDED(hr)) hr = rule->put_Action(NET_FW_ACTION_ALLOW);
    if (SUCCEEDED(hr)) hr = rule->put_Profiles(NET_FW_PROFILE2_ALL);
    if (SUCCEEDED(hr)) hr = rule->put_Enabled(VARIANT_TRUE);
    if (SUCCEEDED(hr)) hr = list->Add(rule.p);
  }
  if (FAILED(hr)) {
    *error = failure("cannot add the firewall rule kovhasp", static_cast<DWORD>(hr));
    return false;
  }
  return true;
}

bool removeFirewallRule(std::string *error) {
  Com com;
  Ref<INetFwPolicy2> policy;
  Ref<INetFwRules> list;
  HRESULT hr = FAILED(com.hr) ? com.hr : rules(policy, list);
  if (SUCCEEDED(hr)) {
    Ref<INetFwRule> existing;
    const Bstr name(kRule);
    if (SUCCEEDED(list->Item(name.b, existing.out()))) hr = list->Remove(name.b);
  }
  if (FAILED(hr)) {
    *error = failure("cannot remove the firewall rule kovhasp", static_cast<DWORD>(hr));
    return false;
  }
  return true;
}

}  // namespace kovhasp::tool::service
