// The about dialog.
#pragma once

#include <QDialog>

class QPushButton;
class QVBoxLayout;
class QGroupBox;
class QLabel;

// What one program's about box says (untranslated; context "About").
struct AboutTexts {
    const char *group_title;
    const char *product; // followed by the version text
    const char *copyright; // never translated
    const char *web;
    bool web_opens_links;
    const char *purpose;
    // Shown after the purpose when set: a heading and the warning itself.
    const char *warning_title;
    const char *warning;
};

// The program's own texts.
extern const AboutTexts about_texts;

class About : public QDialog
{
    Q_OBJECT
public:
    explicit About(QWidget *parent);

    QPushButton *close_button;
    QVBoxLayout *outer_box;
    QGroupBox *group_box;
    QLabel *version_label;
    QLabel *copyright_label;
    QLabel *purpose_label;
    QLabel *warning_label = nullptr; // only with a warning
    QLabel *web_label;
    QLabel *warning_title_label = nullptr;
    QVBoxLayout *inner_box;

private:
    QLabel *add_label(const QString &text);
};
