#include "host_bridge/display_mode_adapter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>
#include <cmath>

namespace pellora {

Q_DECLARE_LOGGING_CATEGORY(lcHostBridgePlugin)

namespace {

// An integer from the file: whole numbers as they are, fractions truncated toward zero; not
// finite or outside the 64-bit range counts as absent.
std::optional<qint64> jsonInt(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (!value.isDouble()) return std::nullopt;
    const double d = std::trunc(value.toDouble());
    if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) {
        return std::nullopt;
    }
    return static_cast<qint64>(d);
}

}  // namespace

DisplayModeAdapter::DisplayModeAdapter(DisplayConfiguration& configuration, DisplayCache& displays,
                                       QString restoreFilePath)
    : _configuration(configuration),
      _displays(displays),
      _restoreFilePath(std::move(restoreFilePath)) {}

QString DisplayModeAdapter::defaultRestoreFilePath() {
    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataDir.isEmpty()) return {};
    return dataDir + QStringLiteral("/Pellora/display_restore.json");
}

std::optional<DisplayMode> DisplayModeAdapter::chooseClosestMode(
    const std::vector<DisplayMode>& modes, int targetWidth, int targetHeight) {
    if (targetWidth <= 0 || targetHeight <= 0) return std::nullopt;
    const double targetAspect = double(targetWidth) / double(targetHeight);
    std::optional<DisplayMode> best;
    double bestScore = 0.0;
    for (const DisplayMode& mode : modes) {
        if (!mode.usableForDesktop || mode.width < kMinWidth || mode.height < kMinHeight) {
            continue;
        }
        double score = 0.6 * std::abs(double(mode.width) / mode.height - targetAspect) +
                       std::abs(double(mode.width - targetWidth)) / targetWidth +
                       std::abs(double(mode.height - targetHeight)) / targetHeight;
        if (mode.pixelWidth > mode.width) score -= 0.04;
        if (!best || score < bestScore) {
            best = mode;
            bestScore = score;
        }
    }
    return best;
}

bool DisplayModeAdapter::setDisplayResolution(qint64 displayIndex, qint64 targetWidth,
                                              qint64 targetHeight) {
    if (targetWidth < kMinWidth || targetHeight < kMinHeight) return false;
    // Bigger than any display mode could be; keeps the arithmetic in int.
    constexpr qint64 kMaxTarget = 1 << 20;
    const int w = static_cast<int>(std::min(targetWidth, kMaxTarget));
    const int h = static_cast<int>(std::min(targetHeight, kMaxTarget));

    _displays.forceRefresh();
    const std::optional<DisplayInfo> display = _displays.displayAt(displayIndex);
    if (!display) return false;
    const std::optional<DisplayMode> current = _configuration.currentMode(display->id);
    if (!current) return false;
    const std::optional<std::vector<DisplayMode>> modes = _configuration.modes(display->id);
    if (!modes) return false;
    const std::optional<DisplayMode> chosen = chooseClosestMode(*modes, w, h);
    if (!chosen) return false;
    if (chosen->width == current->width && chosen->height == current->height) return true;

    if (!_saved.count(display->id)) {
        _saved[display->id] = SavedMode{display->name, *current};
        _persist();
    }
    if (_configuration.setMode(display->id, *chosen) != 0) return false;
    _displays.forceRefresh();
    return true;
}

void DisplayModeAdapter::restoreDisplayResolution() {
    if (_saved.empty()) return;
    for (const auto& [id, saved] : _saved) {
        // A display that refuses (or is gone) is skipped: the others still go back.
        _configuration.setMode(id, saved.mode);
    }
    _saved.clear();
    _persist();
    _displays.forceRefresh();
}

void DisplayModeAdapter::_persist() {
    if (_restoreFilePath.isEmpty()) return;
    if (_saved.empty()) {
        QFile::remove(_restoreFilePath);
        return;
    }
    QJsonArray array;
    for (const auto& [id, saved] : _saved) {
        array.append(QJsonObject{
            {QStringLiteral("displayId"), qint64(id)},
            {QStringLiteral("outputName"), saved.outputName},
            {QStringLiteral("ioModeId"), qint64(saved.mode.id)},
            {QStringLiteral("width"), saved.mode.width},
            {QStringLiteral("height"), saved.mode.height},
            {QStringLiteral("pixelWidth"), saved.mode.pixelWidth},
            {QStringLiteral("pixelHeight"), saved.mode.pixelHeight},
            {QStringLiteral("refresh"), saved.mode.refresh},
        });
    }
    const QString dir = QFileInfo(_restoreFilePath).absolutePath();
    QString error;
    if (!QDir().mkpath(dir)) {
        error = QStringLiteral("cannot create ") + dir;
    } else {
        QSaveFile file(_restoreFilePath);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(QJsonDocument(array).toJson(QJsonDocument::Compact)) < 0 || !file.commit()) {
            error = file.errorString();
        }
    }
    if (!error.isEmpty()) {
        qCWarning(lcHostBridgePlugin).noquote()
            << QStringLiteral("HostBridge: failed to persist display modes: ") + error;
    }
}

std::optional<DisplayInfo> DisplayModeAdapter::_findDisplay(std::uint32_t id, const QString& name) {
    _displays.forceRefresh();
    const std::vector<DisplayInfo>& list = _displays.displays();
    for (const DisplayInfo& d : list) {
        if (d.id == id) return d;
    }
    // Output ids can change when the display server restarts; names do not.
    if (!name.isEmpty()) {
        for (const DisplayInfo& d : list) {
            if (d.name == name) return d;
        }
    }
    return std::nullopt;
}

void DisplayModeAdapter::restorePersistedDisplayModes() {
    if (_restoreFilePath.isEmpty() || !QFileInfo::exists(_restoreFilePath)) return;
    QFile file(_restoreFilePath);
    QJsonArray entries;
    if (file.open(QIODevice::ReadOnly)) {
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
        file.close();
        bool allObjects = doc.isArray();
        if (allObjects) {
            for (const QJsonValue& v : doc.array()) allObjects = allObjects && v.isObject();
        }
        if (allObjects) entries = doc.array();
    }
    for (const QJsonValue& value : entries) {
        const QJsonObject object = value.toObject();
        const auto displayId = jsonInt(object, QStringLiteral("displayId"));
        const auto width = jsonInt(object, QStringLiteral("width"));
        const auto height = jsonInt(object, QStringLiteral("height"));
        if (!displayId || !width || !height || *displayId < 0 || *displayId > 0xFFFFFFFFLL) {
            continue;
        }
        const QString name = object.value(QStringLiteral("outputName")).toString();
        const std::optional<DisplayInfo> display =
            _findDisplay(static_cast<std::uint32_t>(*displayId), name);
        if (!display) continue;
        const std::optional<DisplayMode> current = _configuration.currentMode(display->id);
        if (!current) continue;
        const qint64 pixelWidth = jsonInt(object, QStringLiteral("pixelWidth")).value_or(*width);
        if (current->width == *width && current->height == *height &&
            current->pixelWidth == pixelWidth) {
            continue;
        }
        const std::vector<DisplayMode> modes =
            _configuration.modes(display->id).value_or(std::vector<DisplayMode>{});
        const auto ioModeId = jsonInt(object, QStringLiteral("ioModeId"));
        const DisplayMode* chosen = nullptr;
        auto firstMatch = [&](auto predicate) {
            for (const DisplayMode& m : modes) {
                if (predicate(m)) return &m;
            }
            return static_cast<const DisplayMode*>(nullptr);
        };
        if (ioModeId) {
            chosen = firstMatch([&](const DisplayMode& m) {
                return qint64(m.id) == *ioModeId && m.width == *width && m.height == *height;
            });
        }
        if (!chosen) {
            chosen = firstMatch([&](const DisplayMode& m) {
                return m.width == *width && m.height == *height && m.pixelWidth == pixelWidth;
            });
        }
        if (!chosen) {
            chosen = firstMatch(
                [&](const DisplayMode& m) { return m.width == *width && m.height == *height; });
        }
        if (!chosen) continue;
        const int result = _configuration.setMode(display->id, *chosen);
        qCInfo(lcHostBridgePlugin).noquote()
            << QStringLiteral("HostBridge: restored display %1 to %2x%3 (%4)")
                   .arg(display->id)
                   .arg(*width)
                   .arg(*height)
                   .arg(result);
    }
    QFile::remove(_restoreFilePath);
    _displays.forceRefresh();
}

}  // namespace pellora
