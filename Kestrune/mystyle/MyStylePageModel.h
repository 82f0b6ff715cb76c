#pragma once

#include <QObject>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

namespace kestrune {

class MyStyleStore;

/// The My Style page of Explore: the samples the user dropped, the card of the learned style with its
/// rows and caption band, and the process text to copy. Corrections go to the server through the store;
/// the card changes only when the server's answer arrives. Main thread.
class MyStylePageModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList samples READ samples NOTIFY samplesChanged)
    Q_PROPERTY(QString advice READ advice NOTIFY samplesChanged)
    Q_PROPERTY(QString hint READ hint NOTIFY samplesChanged)
    Q_PROPERTY(bool hasCard READ hasCard NOTIFY cardChanged)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY cardChanged)
    Q_PROPERTY(QString captionBand READ captionBand NOTIFY cardChanged)
    Q_PROPERTY(QString setAside READ setAside NOTIFY cardChanged)
    Q_PROPERTY(QString unknown READ unknown NOTIFY cardChanged)
    Q_PROPERTY(QVariant captionLook READ captionLook NOTIFY cardChanged)
    Q_PROPERTY(QString processText READ processText CONSTANT)
    Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)

public:
    static constexpr int enoughSamples = 5;

    explicit MyStylePageModel(MyStyleStore& store, QObject* parent = nullptr);

    QVariantList samples() const;
    QString advice() const;
    QString hint() const;
    bool hasCard() const;
    /// The card's rows in order: row ("pace", ..., "captions" for the picker), title, value.
    QVariantList rows() const;
    QString captionBand() const;
    QString setAside() const;
    QString unknown() const;
    QVariant captionLook() const;
    QString processText() const;
    bool copied() const { return copied_; }

    /// Reads the samples folder again (each time the page shows).
    Q_INVOKABLE void reload();
    /// Adds the dropped files that are videos, in order; others are left out without a word.
    Q_INVOKABLE void addFiles(const QList<QUrl>& files);
    Q_INVOKABLE void remove(const QString& id);
    Q_INVOKABLE void forget();
    Q_INVOKABLE void chooseBand(const QString& band);
    /// The caption picker's choice: a style id, or null for no captions.
    Q_INVOKABLE void chooseCaptions(const QVariant& id);
    /// The correction sheet's starting values, and its Save.
    Q_INVOKABLE QVariantMap correctionValues() const;
    Q_INVOKABLE void saveCorrection(const QString& row, const QVariantMap& values);
    Q_INVOKABLE QString correctionTitle(const QString& row) const;
    /// Puts the process text on the clipboard.
    Q_INVOKABLE void copyProcess();

signals:
    void samplesChanged();
    void cardChanged();
    void copiedChanged();

private:
    MyStyleStore& store_;
    bool copied_ = false;
};

}  // namespace kestrune
