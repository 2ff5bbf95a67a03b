#pragma once
// Test support: plays the host bridge plug-in on the in-process channel. Records every call
// and answers with success; the answers of the queries can be set.

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <map>
#include <vector>

namespace pellora::test_support {

class BridgeRecorder {
  public:
    struct Call {
        QString method;
        QVariantMap arguments;
    };

    // Installs itself as the platform side of "host_bridge"; the destructor removes it.
    BridgeRecorder();
    ~BridgeRecorder();
    BridgeRecorder(const BridgeRecorder&) = delete;
    BridgeRecorder& operator=(const BridgeRecorder&) = delete;

    // The answer of `method` (true unless set).
    void answer(const QString& method, const QVariant& value) { _answers[method] = value; }

    const std::vector<Call>& calls() const { return _calls; }
    // The calls of `method`, in order.
    std::vector<Call> callsOf(const QString& method) const;
    int count(const QString& method) const { return static_cast<int>(callsOf(method).size()); }

  private:
    std::vector<Call> _calls;
    std::map<QString, QVariant> _answers;
};

}  // namespace pellora::test_support
