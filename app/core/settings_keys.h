#pragma once
// Names under which the settings are stored. Preferences keys and secret-store keys are
// part of an installation's data on disk: never rename one.

#include <QString>

namespace pellora::keys {

// Preferences store.
inline const QString kDeviceId = QStringLiteral("pel_device_id");
inline const QString kDeviceName = QStringLiteral("pel_device_name");
inline const QString kSignalingUrl = QStringLiteral("pel_signaling_url");
inline const QString kStunUrl = QStringLiteral("pel_stun_url");
inline const QString kTurnUrl = QStringLiteral("pel_turn_url");
inline const QString kTurnUser = QStringLiteral("pel_turn_user");
inline const QString kUnattendedEnabled = QStringLiteral("pel_unattended_enabled");
inline const QString kUnattendedSalt = QStringLiteral("pel_unattended_salt");
inline const QString kUnattendedKdf = QStringLiteral("pel_unattended_kdf");
inline const QString kUnattendedIterations = QStringLiteral("pel_unattended_iter");
inline const QString kQualityPreset = QStringLiteral("pel_quality_preset");
inline const QString kShowRemoteCursor = QStringLiteral("pel_show_remote_cursor");
inline const QString kUsePublicIceServers = QStringLiteral("pel_use_public_ice_servers");
inline const QString kRequireVerifiedConnections =
    QStringLiteral("pel_require_verified_connections");
inline const QString kAllowUnverifiedHosts = QStringLiteral("pel_allow_unverified_hosts");
inline const QString kTouchInputMode = QStringLiteral("pel_touch_input_mode");
inline const QString kAdaptMobileResolution = QStringLiteral("pel_adapt_mobile_resolution");
inline const QString kShowTopBar = QStringLiteral("pel_show_top_bar");
inline const QString kShowBottomBar = QStringLiteral("pel_show_bottom_bar");
inline const QString kShowScrollBar = QStringLiteral("pel_show_scroll_bar");
inline const QString kScrollBarX = QStringLiteral("pel_scroll_bar_x");
inline const QString kScrollBarY = QStringLiteral("pel_scroll_bar_y");
inline const QString kRunInBackground = QStringLiteral("pel_run_in_background");
inline const QString kLaunchAtStartup = QStringLiteral("pel_launch_at_startup");
inline const QString kStartMinimized = QStringLiteral("pel_start_minimized");
inline const QString kSavedDesks = QStringLiteral("pel_saved_desks");
// The device ID the signaling server last confirmed as this desk's ("registered").
inline const QString kRegisteredDeviceId = QStringLiteral("pel_registered_device_id");
inline const QString kAllowLegacySignIn = QStringLiteral("pel_allow_legacy_sign_in");
inline const QString kAuthLockoutState = QStringLiteral("pel_auth_lockout");

// Secret store. pel_turn_pass and pel_unattended_key were once kept in the preferences
// store under the same names; load() moves such values into the secret store.
inline const QString kDeviceSecret = QStringLiteral("pel_device_secret");
inline const QString kTurnPass = QStringLiteral("pel_turn_pass");
inline const QString kUnattendedKey = QStringLiteral("pel_unattended_key");
inline const QString kSavedPasswords = QStringLiteral("pel_saved_passwords");
// The desktop portal's restore token for this host's screen cast (Wayland).
inline const QString kScreenCastGrant = QStringLiteral("pel_screen_cast_grant");

}  // namespace pellora::keys
