#pragma once
// The error the settings operations raise to their callers.

#include <QString>
#include <stdexcept>

namespace pellora {

// A settings operation could not be completed. what() (UTF-8) and text() carry a message
// that can be shown to the user as it stands.
class SettingsError : public std::runtime_error {
  public:
    explicit SettingsError(const QString& text)
        : std::runtime_error(text.toStdString()), _text(text) {}
    const QString& text() const noexcept { return _text; }

  private:
    QString _text;
};

}  // namespace pellora
