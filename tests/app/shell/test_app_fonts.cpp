// The fonts the program registers at start-up: the caption styles' fonts from its data folder, each under its
// own family, so that the styles' samples show in them rather than in the interface font.
#include "Kestrune/shell/KestruneApp.h"

#include <gtest/gtest.h>
#include <QFontDatabase>
#include <QFontInfo>
#include <QRawFont>

using namespace kestrune;

TEST(AppFontsTest, CaptionStyleFontsAreRegisteredUnderTheirFamilies) {
    const QString interfaceFamily = KestruneApp::registerFonts();
    EXPECT_EQ(KestruneApp::registerFonts(), interfaceFamily);  // once per process; the same family again
    for (const char* name : {"Bangers", "Archivo Black", "Press Start 2P"}) {
        const QString family = QString::fromLatin1(name);
        SCOPED_TRACE(name);
        EXPECT_TRUE(QFontDatabase::families().contains(family)) << "run scripts/setup";
        QFont font(family);
        font.setPixelSize(40);
        EXPECT_EQ(QFontInfo(font).family(), family);
        // The face's own glyphs: every letter of the text is in its character map.
        const QRawFont raw = QRawFont::fromFont(font);
        ASSERT_TRUE(raw.isValid());
        EXPECT_EQ(raw.familyName(), family);
        for (const quint32 glyph : raw.glyphIndexesForString(QStringLiteral("CAPTIONS move")))
            EXPECT_NE(glyph, 0u);
    }
}
