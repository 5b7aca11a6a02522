// The coded forms of every payload a synced item carries, as typed trees:
// the same members as the stores that keep them ("hosts.json",
// "snippets.json", "triggers.json", the looks default, "imported.json",
// "fonts.json", "key-trust.json"), with their times marked as dates.
//
// Readers follow their stores: a member that the store may leave out gets
// the store's default, a member it requires fails when missing, and a value
// of the wrong type always fails. Unknown members are ignored.
#pragma once

#include "base/error.h"
#include "hosts/cloud.h"
#include "hosts/device.h"
#include "hosts/forward.h"
#include "hosts/host.h"
#include "hosts/push.h"
#include "hosts/team.h"
#include "settings/synced_records.h"
#include "snippets/snippet.h"
#include "sync/coded_value.h"
#include "sync/trust.h"
#include "triggers/trigger.h"

namespace norvo::sync {

CodedValue coded(const hosts::SavedHost& host);
CodedValue coded(const hosts::HostGroup& group);
CodedValue coded(const hosts::KeepChoice& choice);
CodedValue coded(const TrustedKey& key);
CodedValue coded(const KeyTrust& trust);
CodedValue coded(const snippets::Snippet& snippet);
CodedValue coded(const triggers::Trigger& trigger);
CodedValue coded(const hosts::SavedForward& forward);
CodedValue coded(const hosts::SavedFavourite& favourite);
CodedValue coded(const hosts::UserDevice& device);
CodedValue coded(const hosts::DeviceApproval& approval);
CodedValue coded(const hosts::RevokedKey& revoked);
CodedValue coded(const hosts::CloudInventory& cloud);
CodedValue coded(const hosts::TeamMemberKey& key);
CodedValue coded(const hosts::PushRules& rules);
CodedValue coded(const hosts::PushHostKey& key);
CodedValue coded(const settings::Looks& looks);
CodedValue coded(const settings::SyncedTheme& theme);
CodedValue coded(const settings::SyncedFont& font);

// Reads a payload of type T from its coded form.
template <class T>
[[nodiscard]] base::Result<T> decoded(const CodedValue& value);

}  // namespace norvo::sync
