// Draws the product pictures of the LED controllers into the program folder: for every model
// the defaults file describes, an icon and a large picture named by the whole model code and
// showing it; for each model family (the first four letters), pictures without a code, which a
// model the defaults file does not describe falls back to.
#include "ProductArt.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

#include <cstdio>
#include <iterator>

namespace {

// The LEDs sit on the edges where the models' layout files put them: the GM51 strips run up
// the left edge and along the top, the GM61 and GM62 ones all the way round.
const ProductArt::Model kPictures[] = {
    {"GM5100", {8, 12, 0, 0}},  {"GM6120", {6, 12, 6, 12}},  {"GM6240", {8, 16, 8, 16}},
    {QString(), {8, 12, 0, 0}}, {QString(), {6, 12, 6, 12}}, {QString(), {8, 16, 8, 16}},
};
const char *const kFileNames[] = {"GM5100", "GM6120", "GM6240", "GM51", "GM61", "GM62"};

} // namespace

int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <program folder>\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    for (int i = 0; i < int(std::size(kPictures)); ++i) {
        const QString name = QString::fromLatin1(kFileNames[i]);
        const QString iconPath = out.filePath("images/productIcons/" + name + ".jpg");
        const QString picturePath = out.filePath("images/products/" + name + ".jpg");
        for (const QString &path : {iconPath, picturePath}) {
            QDir().mkpath(QFileInfo(path).path());
        }
        if (!ProductArt::icon(kPictures[i]).save(iconPath, "JPG", 92) ||
            !ProductArt::picture(kPictures[i]).save(picturePath, "JPG", 92)) {
            std::fprintf(stderr, "cannot write the pictures of %s\n", kFileNames[i]);
            return 1;
        }
    }
    return 0;
}
