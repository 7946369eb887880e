/*
 * Resolves the credential, asks the gateway about it, decodes the reply into a ProfileDoc and
 * prints the cleaned values. Failures travel up as Results, and RunWhoami alone turns them into
 * text and an exit status. Nothing reaches env.out before the request and the decoding have
 * succeeded, so a failure up to then leaves it empty.
 */
#include "app/whoami.hpp"

#include "app/warnings.hpp"
#include "base/context.hpp"
#include "base/format.hpp"
#include "base/json.hpp"
#include "credentials/resolve.hpp"
#include "gateway/account.hpp"
#include "gateway/redact.hpp"

namespace tavrin::app {

namespace {

constexpr int kProfileFieldCap = 128;

std::string Member(const json::Value& obj, std::string_view key) { return obj.get(key).stringOr(""); }

}  // namespace

Result<ProfileDoc> DecodeProfile(std::string_view body) {
  auto obj = json::ParseObject(body);
  if (!obj) return Fail(obj.error());
  const json::Value doc(std::move(*obj));
  const json::Value& org = doc.get("organization");
  const json::Value& auth = doc.get("auth");
  const json::Value& user = doc.get("user");
  ProfileDoc p;
  p.orgID = Member(org, "id");
  p.orgName = Member(org, "name");
  p.orgPlan = Member(org, "plan");
  p.authKind = Member(auth, "kind");
  p.clientID = Member(auth, "client_id");
  p.idleExpiresAt = Member(auth, "idle_expires_at");
  p.absoluteExpiresAt = Member(auth, "absolute_expires_at");
  p.userName = Member(user, "name");
  p.userEmail = Member(user, "email");
  return p;
}

Result<void> Whoami(CommandEnv& env) {
  std::ostream& o = env.out;
  auto creds = credentials::Resolve(env.credentials, env.vars);
  if (!creds) {
    if (credentials::NeedsHandFix(creds.error())) return Fail(creds.error());
    return Fail(Errorf("%w (run: tavrin login)", creds.error()));
  }
  // Comes before the request, so the warning is seen even when the request then fails.
  WriteIgnoredBaseURLWarning(env.err, *creds);

  // Must outlive the cleaning lambda below, which captures it by reference.
  const std::string secret = creds->Credential();
  const bool isSession = creds->Kind() == credentials::CredKind::kSession;
  // The time limit starts counting here, so time spent resolving the credential is not taken from
  // the request.
  const Context ctx = Context().WithTimeout(env.timeouts.whoami);
  auto me = gateway::FetchMe(ctx, creds->BaseURL, secret, env.http);
  if (!me) {
    // Only a 401 gets advice about the credential; other failures keep the gateway's own error.
    if (gateway::StatusOf(me.error()) == 401) {
      if (isSession) return Fail(Error("your session has expired or was revoked; run `tavrin login`"));
      return Fail(Error(
          "your API key was rejected (check TAVRINHQ_API_KEY, or create an API key in the console (Keys page), "
          "then run: tavrin login --key <your-key>)"));
    }
    return Fail(me.error());
  }
  auto profile = DecodeProfile(*me);
  if (!profile) return Fail(Errorf("parse me response: %w", gateway::DecodeError(profile.error(), secret)));

  // Each value is cleaned before it is judged: one that holds nothing but
  // control or invisible characters counts as missing, so no empty
  // "kind: " line is printed and an unusable name falls back to the id.
  auto clean = [&secret](std::string_view s) { return gateway::CleanServerText(s, secret, kProfileFieldCap); };
  const std::string kind = clean(profile->authKind), clientID = clean(profile->clientID);
  const std::string orgName = clean(profile->orgName), orgPlan = clean(profile->orgPlan);
  const std::string orgID = clean(profile->orgID);
  const std::string idle = clean(profile->idleExpiresAt), absolute = clean(profile->absoluteExpiresAt);

  o << (isSession ? "Signed in with a device session\n" : "Using an API key\n");
  auto line = [&o](std::string_view label, const std::string& value) {
    if (!value.empty()) o << label << ": " << value << '\n';
  };
  line("kind", kind);
  line("client", clientID);
  // The plan is shown only beside a name: "Acme" with plan "pro" gives "org: Acme (pro)", while an
  // empty name prints the id and drops the plan.
  if (!orgName.empty()) {
    o << Format("org: %s", orgName);
    if (!orgPlan.empty()) o << Format(" (%s)", orgPlan);
    o << "\n";
  } else {
    line("org", orgID);
  }
  line("idle_expires_at", idle);
  line("absolute_expires_at", absolute);
  o.flush();
  // A failed write leaves its mark on the stream state, so one test after the flush covers all the
  // lines above.
  if (!o) return Fail(Error("write whoami: output stream failed"));
  return {};
}

int RunWhoami(CommandEnv& env, Args /*args*/) {
  if (auto done = Whoami(env); !done) {
    // Pushes out any part of the report already written, so that it comes ahead of the error on a
    // shared terminal.
    env.out.flush();
    env.err << Format("whoami failed: %v\n", done.error()) << std::flush;
    return 1;
  }
  return 0;
}

}  // namespace tavrin::app
