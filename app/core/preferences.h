#pragma once
// Write-through access to the preferences store. Every write is flushed to disk at once
// and checked, so an operation that returns has really stored its value. The file is kept
// readable by its owner only.
//
// Runs on the thread that owns the QSettings object (the event loop).

#include <QSettings>
#include <QString>
#include <QVariant>

namespace pellora {

// Sets `key` and flushes. Throws SettingsError ("Could not write settings file <path>")
// when the store reports an error.
void writePreference(QSettings& prefs, const QString& key, const QVariant& value);

// Removes `key` and flushes; same error as writePreference.
void removePreference(QSettings& prefs, const QString& key);

// Like writePreference / removePreference, but report failure as false instead of throwing.
bool tryWritePreference(QSettings& prefs, const QString& key, const QVariant& value);
bool tryRemovePreference(QSettings& prefs, const QString& key);

// The string under `key`, or `fallback` when the key is absent.
QString readPreferenceString(const QSettings& prefs, const QString& key,
                             const QString& fallback = {});

// The boolean under `key`, or `fallback` when the key is absent or not a boolean.
bool readPreferenceBool(const QSettings& prefs, const QString& key, bool fallback);

// The integer under `key`, or `fallback` when the key is absent or not an integer.
int readPreferenceInt(const QSettings& prefs, const QString& key, int fallback);

// The finite number under `key`, or `fallback` when the key is absent or not a finite number.
double readPreferenceDouble(const QSettings& prefs, const QString& key, double fallback);

}  // namespace pellora
