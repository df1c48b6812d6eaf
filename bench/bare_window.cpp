/*
 * A plain Qt main window, with a File menu whose Exit action quits and two line edits stacked in
 * its central widget, shown at 270 by 226 until the event loop ends.
 */
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QVBoxLayout>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Bare"));
    window.menuBar()->addMenu(QStringLiteral("&File"))->addAction(QStringLiteral("E&xit"), &app, &QApplication::quit);

    // Parented to the window, the area and its layout are deleted with it.
    auto *area = new QWidget(&window);
    auto *layout = new QVBoxLayout(area);
    layout->addWidget(new QLineEdit(area));
    layout->addWidget(new QLineEdit(area));
    window.setCentralWidget(area);
    window.resize(270, 226);
    window.show();
    return QApplication::exec();
}
