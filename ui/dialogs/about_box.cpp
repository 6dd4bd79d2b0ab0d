/*
 * Builds the About box and the licence list it shows. The list is made at run time: the names of
 * the loaded shared objects are collected into a set, and a fixed table is matched against that
 * set by file name prefix. The dialog reads the finished list once, in its constructor, and turns
 * it into an HTML table.
 */
#include "ui/dialogs/about_box.h"

#include <QDialogButtonBox>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QtGlobal>

#include <link.h>

#include <cstring>
#include <set>
#include <string>

#include "config/product_names.h"
#include "session/protocol/version.h"

namespace cp::ui {
namespace {

// The order of the table is the order in which the box lists the libraries, since the loaded names
// are only searched.
struct KnownLibrary {
  const char* file;  // start of the shared object's file name
  const char* library;
  const char* licence;
};

// The libraries the build may link, by the file names of their shared
// objects (the ldap entry covers "libldap-2.5.so" and "libldap.so").
constexpr KnownLibrary kKnownLibraries[] = {
    {"libQt6Core.so", "Qt", "GNU LGPL version 3"},
    {"libopus.so", "Opus", "BSD 3-clause licence"},
    {"libspeex.so", "Speex", "BSD 3-clause licence"},
    {"libspeexdsp.so", "SpeexDSP", "BSD 3-clause licence"},
    {"libsamplerate.so", "libsamplerate", "BSD 2-clause licence"},
    {"libspandsp.so", "spandsp", "GNU LGPL version 2.1"},
    {"libgsm.so", "libgsm (GSM 06.10)", "permissive licence"},
    {"libcrypto++.so", "Crypto++", "Boost Software License 1.0"},
    {"libwebrtc_audio_processing.so", "WebRTC audio processing", "BSD 3-clause licence"},
    {"libpulse.so", "libpulse (PulseAudio client)", "GNU LGPL version 2.1"},
    {"libldap", "OpenLDAP", "OpenLDAP Public License"},
    {"libsasl2.so", "Cyrus SASL", "BSD-style licence"},
    {"libsecret-1.so", "libsecret", "GNU LGPL version 2.1"},
    {"libglib-2.0.so", "GLib", "GNU LGPL version 2.1"},
    {"libgstreamer-1.0.so", "GStreamer", "GNU LGPL version 2.1"},
};

// Called by dl_iterate_phdr once for each loaded object; data is the caller's set. Returning 0
// continues the walk, and any other value would end it early.
int CollectLoaded(dl_phdr_info* info, size_t /*size*/, void* data) {
  auto* names = static_cast<std::set<std::string>*>(data);
  // The main program is reported with an empty name and has no library entry to match.
  if (info->dlpi_name == nullptr || *info->dlpi_name == '\0') return 0;
  const char* slash = std::strrchr(info->dlpi_name, '/');
  // Only the file name is kept, so "/usr/lib/libopus.so.0" is stored as "libopus.so.0" and the
  // install directory does not matter.
  names->insert(slash != nullptr ? slash + 1 : info->dlpi_name);
  return 0;
}

// A prefix ending in ".so" accepts whatever follows, so "libopus.so" finds "libopus.so.0". Other
// prefixes need '-' or '.' next: "libldap" takes "libldap-2.5.so.0", but "libldap_r.so" fails on
// '_'. "libspeex.so" cannot match "libspeexdsp.so.1", because the names already differ after
// "libspeex".
bool IsLoaded(const std::set<std::string>& loaded, const char* file) {
  const std::string prefix = file;
  for (const std::string& name : loaded) {
    if (name.rfind(prefix, 0) != 0) continue;
    // "libldap" must not take "libldap_r"-like neighbours for another library.
    const char next = name.size() > prefix.size() ? name[prefix.size()] : '\0';
    if (prefix.ends_with(".so") || next == '-' || next == '.') return true;
  }
  return false;
}

}  // namespace

std::vector<LibraryLicence> LinkedLibraries() {
  std::set<std::string> loaded;
  dl_iterate_phdr(CollectLoaded, &loaded);
  std::vector<LibraryLicence> out;
  for (const KnownLibrary& k : kKnownLibraries) {
    if (!IsLoaded(loaded, k.file)) continue;
    QString name = QString::fromLatin1(k.library);
    // qVersion() gives the version of the Qt loaded at run time, which may differ from the one
    // compiled against.
    if (std::strcmp(k.library, "Qt") == 0)
      name += QLatin1Char(' ') + QString::fromLatin1(qVersion());
    out.push_back({name, QString::fromLatin1(k.licence)});
  }
  // Header-only, compiled into the program.
  out.push_back(
      {QStringLiteral("JSON for Modern C++ (nlohmann-json)"), QStringLiteral("MIT licence")});
  return out;
}

QString ProgramLicenceText() {
  return QStringLiteral("Copyright \u00A9 %1. All rights reserved.")
      .arg(QString::fromLatin1(kCompanyName));
}

AboutBox::AboutBox(QWidget* parent) : QDialog(parent) {
  setModal(true);
  setWindowTitle(QStringLiteral("About %1 Control Panel").arg(QString::fromLatin1(kProductName)));
  auto* layout = new QVBoxLayout(this);

  auto* product = new QLabel(QString::fromStdString(AboutText()), this);
  product->setObjectName(QStringLiteral("product"));
  QFont bold = product->font();
  bold.setBold(true);
  product->setFont(bold);
  layout->addWidget(product);

  auto* licence = new QLabel(ProgramLicenceText(), this);
  licence->setObjectName(QStringLiteral("licence"));
  layout->addWidget(licence);

  layout->addWidget(new QLabel(QStringLiteral("This program uses these libraries:"), this));
  auto* libraries = new QTextBrowser(this);
  libraries->setObjectName(QStringLiteral("libraries"));
  QString html = QStringLiteral("<table>");
  for (const LibraryLicence& l : LinkedLibraries()) {
    // Both values go into one arg() call, so a "%2" inside a library name would not be taken for a
    // placeholder. Escaping keeps '<' and '&' in a name from being read as markup.
    html += QStringLiteral("<tr><td>%1</td><td>&nbsp;&nbsp;%2</td></tr>")
                .arg(l.library.toHtmlEscaped(), l.licence.toHtmlEscaped());
  }
  html += QStringLiteral("</table>");
  libraries->setHtml(html);
  libraries->setMinimumSize(460, 240);
  // The stretch of 1 gives the extra height of an enlarged window to the list.
  layout->addWidget(libraries, 1);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
  ok->setDefault(true);
  ok->setFocus();
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
}

}  // namespace cp::ui
