// velmar-banner: draws the window's banner picture, a Velmar210 beside the
// product name, and writes it as a Windows bitmap file, and beside it the same
// picture at twice the resolution ("NAME@2x.bmp") for screens scaled by two.
#include <QCommandLineParser>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>
#include <utility>

namespace {

constexpr int kWidth = 364;
constexpr int kHeight = 168;

// The device: a dark handheld body with a display showing a camera warning.
void DrawDevice(QPainter& p, const QRectF& body) {
    QLinearGradient shell(body.topLeft(), body.bottomRight());
    shell.setColorAt(0, QColor(88, 92, 100));
    shell.setColorAt(1, QColor(36, 38, 44));
    p.setPen(QPen(QColor(140, 146, 156), 2));
    p.setBrush(shell);
    p.drawRoundedRect(body, 16, 16);

    const QRectF screen(body.left() + 12, body.top() + 14, body.width() - 24, body.height() * 0.5);
    p.setPen(QPen(QColor(20, 20, 20), 2));
    p.setBrush(QColor(150, 196, 120));
    p.drawRoundedRect(screen, 5, 5);

    // A camera on the display: body, lens and the speed limit beside it.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 48, 26));
    const QRectF camera(screen.left() + 8, screen.center().y() - 9, 26, 18);
    p.drawRoundedRect(camera, 3, 3);
    p.drawRect(QRectF(camera.left() + 6, camera.top() - 4, 8, 4));
    p.setBrush(QColor(150, 196, 120));
    p.drawEllipse(QPointF(camera.center().x() + 2, camera.center().y()), 5, 5);
    QFont digits(QStringLiteral("DejaVu Sans"));
    digits.setStyleHint(QFont::SansSerif);
    digits.setBold(true);
    digits.setPixelSize(20);
    p.setFont(digits);
    p.setPen(QColor(30, 48, 26));
    p.drawText(QRectF(camera.right() + 2, screen.top(), screen.right() - camera.right() - 4,
                      screen.height()),
               Qt::AlignCenter, QStringLiteral("50"));

    // Warning light and two buttons under the display.
    const double row = screen.bottom() + (body.bottom() - screen.bottom()) / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(230, 40, 30));
    p.drawEllipse(QPointF(body.left() + 22, row), 6, 6);
    p.setBrush(QColor(200, 204, 212));
    p.drawRoundedRect(QRectF(body.center().x() - 6, row - 5, 14, 10), 4, 4);
    p.drawRoundedRect(QRectF(body.right() - 30, row - 5, 14, 10), 4, 4);
}

// The banner drawn in its own 364 x 168 coordinates at `scale` pixels a unit.
QImage DrawBanner(int scale) {
    QImage image(kWidth * scale, kHeight * scale, QImage::Format_RGB32);
    QPainter p(&image);
    p.scale(scale, scale);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, kHeight);
    sky.setColorAt(0, QColor(18, 34, 64));
    sky.setColorAt(1, QColor(0, 0, 0));
    p.fillRect(QRect(0, 0, kWidth, kHeight), sky);

    DrawDevice(p, QRectF(22, 18, 104, kHeight - 36));

    QFont name(QStringLiteral("DejaVu Sans"));
    name.setStyleHint(QFont::SansSerif);
    name.setBold(true);
    name.setPixelSize(31);
    p.setFont(name);
    p.setPen(Qt::white);
    const QRectF text(142, 40, kWidth - 150, 50);
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Velmar210"));

    QFont line(QStringLiteral("DejaVu Sans"));
    line.setStyleHint(QFont::SansSerif);
    line.setPixelSize(13);
    p.setFont(line);
    p.setPen(QColor(190, 200, 215));
    p.drawText(QRectF(144, 92, kWidth - 150, 40), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
               QStringLiteral("Safety camera database updater"));
    p.setPen(QPen(QColor(230, 40, 30), 3));
    p.drawLine(QPointF(144, 88), QPointF(kWidth - 24, 88));
    return image;
}

}  // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmar-banner"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Draws the window's banner picture."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("output"), QStringLiteral("Bitmap file to write."));
    parser.process(app);
    if (parser.positionalArguments().size() != 1) {
        std::fprintf(stderr, "velmar-banner: expected one output file\n");
        return 2;
    }
    const QString output = parser.positionalArguments().first();
    QString sharp = output;
    sharp.insert(output.endsWith(QLatin1String(".bmp"), Qt::CaseInsensitive) ? output.size() - 4
                                                                             : output.size(),
                 QLatin1String("@2x"));
    // The sharp one second: the window takes it only when it is not older.
    for (const auto& [path, scale] : {std::pair{output, 1}, std::pair{sharp, 2}}) {
        if (!DrawBanner(scale).save(path, "BMP")) {
            std::fprintf(stderr, "velmar-banner: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
