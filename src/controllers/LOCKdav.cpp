// LOCK /dav/...: an exclusive write lock with a time-out, held in memory, as
// file managers take one before they write; without a body, the refresh of a
// lock that the "If" header names. A lock on a name the share does not show
// yet reserves it (201): its holder's PUT then stores the file there. Shared
// locks are not granted.
#include "controllers/controllers.hpp"
#include "controllers/dav_props.hpp"
#include "controllers/dav_request.hpp"

namespace sendarbor::controllers {
namespace {

// Builds the lockdiscovery body for one lock. withToken adds the Lock-Token header, which a newly
// granted lock carries and a refresh does not.
http::Reply LockReply(unsigned status, const LockTable::Lock& lock, bool withToken) {
  std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:prop xmlns:D=\"DAV:\"><D:lockdiscovery>";
  body += ActiveLockXml(lock);
  body += "</D:lockdiscovery></D:prop>\n";
  http::Reply w = XmlReply(status, std::move(body));
  if (withToken) w.SetHeader("Lock-Token", "<" + lock.token + ">");
  return w;
}

// Tries each token from the If header in order and answers with the first lock that Refresh renews
// for this key. No tokens gives 400; no lock renewed gives 412.
http::Reply Refresh(const std::string& key, const Submitted& submitted, std::chrono::seconds timeout) {
  if (submitted.tokens.empty()) return http::PlainError(400, "A lock refresh names its lock in the If header");
  for (const std::string& token : submitted.tokens) {
    if (auto lock = LockTable::Shared().Refresh(token, key, timeout)) return LockReply(200, *lock, false);
  }
  return http::PlainError(412, "412 Precondition Failed");
}

http::Reply Answer(const http::Request& r, const text::XmlElement* body) {
  const std::string_view depth = r.HeaderValue("Depth");
  if (!depth.empty() && depth != "0" && depth != "infinity") return http::PlainError(400, "Depth must be 0 or infinity");
  // A missing Depth counts as infinity, as does "infinity" itself.
  const bool infinite = depth != "0";
  const std::chrono::seconds timeout = LockTable::GrantedTimeout(r.HeaderValue("Timeout"));
  auto target = OpenTarget(r);
  if (auto* reply = std::get_if<http::Reply>(&target)) return std::move(*reply);
  auto& [path, view, folderAddress] = std::get<DavTarget>(target);
  LockTable& locks = LockTable::Shared();
  auto conditions = EvaluateIf(r, view, path, locks);
  if (auto* reply = std::get_if<http::Reply>(&conditions)) return std::move(*reply);
  const Submitted& submitted = std::get<Submitted>(conditions);
  // A null body means a refresh, and it runs only after the If conditions have passed.
  if (body == nullptr) return Refresh(LockKey(view, path), submitted, timeout);

  if (!body->Is(kDavSpace, "lockinfo")) return http::PlainError(400, "LOCK needs a lockinfo body");
  const text::XmlElement* scope = body->Child(kDavSpace, "lockscope");
  const text::XmlElement* type = body->Child(kDavSpace, "locktype");
  if (scope == nullptr || type == nullptr || type->Child(kDavSpace, "write") == nullptr) {
    return http::PlainError(400, "lockinfo needs a lockscope and a write locktype");
  }
  // A lockscope without exclusive, such as a shared one, is refused with 403.
  if (scope->Child(kDavSpace, "exclusive") == nullptr) return http::PlainError(403, "Only exclusive locks are granted");
  const text::XmlElement* owner = body->Child(kDavSpace, "owner");

  auto entry = view.Resolve(path);
  if (!entry) return ServerFailure("Cant read upload folder", entry.error());
  std::string key;
  // The resolved value is empty when the view shows nothing at path, which makes this lock a
  // reservation.
  const bool reserve = !*entry;
  if (*entry) {
    // An existing entry is keyed by the name the view resolved it to, under the same parent; the
    // top of the share has the empty key.
    key = path.IsTop() ? std::string() : path.Parent().Child((*entry)->name).Key();
  } else {
    // A name to reserve: only one that a PUT could store.
    auto settings = ReadWriteSettings();
    if (auto* reply = std::get_if<http::Reply>(&settings)) return std::move(*reply);
    // A reservation is checked in order: a name uploads would store, then a parent folder that
    // exists (409 if not), then the locks already held.
    auto storedName = StoredNameFor(path.names.back(), std::get<WriteSettings>(settings));
    if (auto* reply = std::get_if<http::Reply>(&storedName)) return std::move(*reply);
    auto folder = view.OpenFolder(path.Parent());
    if (!folder) {
      if (folder.error().IsNotFound()) return http::PlainError(409, "The folder does not exist");
      return ServerFailure("Cant read upload folder", folder.error());
    }
    if (auto locked = CheckNewEntryLocks(path, submitted, locks)) return std::move(*locked);
    key = path.Key();
  }
  // The owner element is kept as written XML, or as an empty string when the body has none.
  LockTable::Taken taken = locks.Take(key, infinite, owner != nullptr ? text::WriteXml(*owner) : "", timeout, reserve);
  switch (taken.outcome) {
    case LockTable::Outcome::Conflict:
      return ConditionReply(423, "no-conflicting-lock",
                            "<D:href>" + text::EscapeXml(HrefOfKey(taken.lock.path, false)) + "</D:href>");
    case LockTable::Outcome::Full:
      return http::PlainError(503, "Too many locks are held: try again later");
    case LockTable::Outcome::Granted:
      break;
  }
  // A reservation answers 201 because it makes the name appear; both answers carry the new token.
  return LockReply(reserve ? 201 : 200, taken.lock, true);
}

}  // namespace

http::Response DavLock(http::Request& r) { return WithXmlBody(r, Answer); }

}  // namespace sendarbor::controllers
