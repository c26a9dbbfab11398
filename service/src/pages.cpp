/*
 * Builds the HTML for the browser sign-in and the two legal pages. `handle_page` routes by path
 * and method: the legal paths get fixed text, and GET /entrar shows the sign-in form once the
 * state parameter passes its check. POST /entrar checks state again, signs in through identity
 * with email and password, and on success issues a one-time desktop code. It then answers with a
 * page that sends the browser to a custom-scheme link carrying the code and the state. Every page
 * is wrapped by `page` in one template with inline style and fixed headers, and unhandled paths
 * return nothing.
 */
#include "pages.h"

#include <regex>

#include "log.h"

namespace mirevo::service {

namespace {

// Inlined into each page, since the policy set in `page` allows inline styles but no external
// stylesheet.
const char* kStyle = R"css(
:root{color-scheme:light dark;--bg:#f6f7fb;--card:#fff;--fg:#14161c;--muted:#5d6270;--accent:#5B7CFF;--err:#d93d3d}
@media (prefers-color-scheme:dark){:root{--bg:#0f1115;--card:#181b22;--fg:#eef0f5;--muted:#a0a6b4;--err:#ff7b7b}}
*{box-sizing:border-box}body{margin:0;min-height:100vh;display:grid;place-items:center;background:var(--bg);color:var(--fg);font:16px/1.5 Inter,system-ui,sans-serif}
main{width:min(420px,92vw);background:var(--card);border-radius:16px;padding:32px;box-shadow:0 10px 40px #0002}
h1{font-size:24px;margin:0 0 4px}p{color:var(--muted);margin:0 0 20px}
label{display:block;font-size:14px;margin:14px 0 6px}input{width:100%;padding:10px 12px;border:1px solid #8884;border-radius:10px;background:transparent;color:inherit;font:inherit}
button,.button{display:block;width:100%;margin-top:22px;padding:11px;border:0;border-radius:10px;background:var(--accent);color:#fff;font:inherit;font-weight:600;text-align:center;text-decoration:none;cursor:pointer}
.error{color:var(--err);margin:14px 0 0}.legal{max-width:680px;width:92vw}.legal p{color:inherit}
)css";

// Only the title is escaped here; body and extra_head are inserted as raw HTML, so callers must
// escape any user text inside them. In the headers, default-src 'none' blocks scripts and other
// loads, and form-action 'self' lets forms post only to this origin.
HttpResponse page(int status, const std::string& title, const std::string& body,
                  const std::string& extra_head = {}) {
  HttpResponse r;
  r.status = status;
  r.content_type = "text/html; charset=utf-8";
  r.body =
      "<!doctype html><html lang=\"es\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
      "<title>" +
      html_escape(title) + " · Mirevo</title><style>" + kStyle + "</style>" + extra_head +
      "</head><body>" + body + "</body></html>";
  // The sign-in page carries one-time codes and passwords: never cached, never framed, no scripts.
  r.headers = {{"Cache-Control", "no-store"},
               {"X-Frame-Options", "DENY"},
               {"Referrer-Policy", "no-referrer"},
               {"Content-Security-Policy",
                "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; "
                "frame-ancestors 'none'"}};
  return r;
}

bool valid_state(const std::string& state) {
  // Accepts an empty string or up to 128 letters, digits, underscores and hyphens; a space or a
  // 129th character fails. The static regex is compiled once.
  static const std::regex pattern("^[A-Za-z0-9_-]{0,128}$");
  return std::regex_match(state, pattern);
}

// state goes back in a hidden field so the POST can return it. After a failed attempt the email is
// refilled, escaped, while the password field is always left empty.
HttpResponse sign_in_form(const std::string& state, const std::string& email,
                          const std::string& error, int status = 200) {
  std::string body =
      "<main><h1>Entrar en Mirevo</h1><p>Inicia sesión para volver a la aplicación.</p>"
      "<form method=\"post\" action=\"/entrar\">"
      "<input type=\"hidden\" name=\"desde\" value=\"app\">"
      "<input type=\"hidden\" name=\"state\" value=\"" +
      html_escape(state) +
      "\">"
      "<label for=\"email\">Correo electrónico</label>"
      "<input id=\"email\" name=\"email\" type=\"email\" autocomplete=\"username\" required "
      "placeholder=\"nombre@empresa.com\" value=\"" +
      html_escape(email) +
      "\">"
      "<label for=\"password\">Contraseña</label>"
      "<input id=\"password\" name=\"password\" type=\"password\" "
      "autocomplete=\"current-password\" required placeholder=\"••••••••\">";
  // The error paragraph appears only for a non-empty error, between the password field and the
  // button.
  if (!error.empty()) body += "<p class=\"error\" role=\"alert\">" + html_escape(error) + "</p>";
  body +=
      "<button type=\"submit\">Iniciar sesión</button></form>"
      "<p style=\"margin-top:18px;font-size:14px\">¿No tienes cuenta? Créala en la aplicación "
      "Mirevo.</p></main>";
  return page(status, "Entrar", body);
}

// Three known codes get specific Spanish messages. Every other code gets one message that does not
// say whether the email or the password was wrong.
std::string sign_in_error_text(const std::string& code) {
  if (code == "TOO_MANY_ATTEMPTS_TRY_LATER")
    return "Demasiados intentos. Intenta de nuevo más tarde.";
  if (code == "INVALID_EMAIL") return "El correo no es válido.";
  if (code == "MISSING_PASSWORD") return "Escribe tu contraseña.";
  return "Correo o contraseña incorrectos.";
}

}  // namespace

std::optional<HttpResponse> handle_page(Identity& identity, const Config&,
                                        const HttpRequest& request) {
  const std::string& path = request.path;
  if (path == "/terminos" && request.method == "GET") {
    return page(200, "Términos de uso",
                "<main class=\"legal\"><h1>Términos de uso</h1>"
                "<p>Mirevo es un asistente de reuniones. Este servicio local guarda tus reuniones, "
                "transcripciones, análisis y recuerdos solo en este equipo, en la carpeta de datos "
                "del servicio.</p><p>Eres responsable de informar a los participantes de una "
                "reunión antes de escucharla o grabarla y de contar con su consentimiento cuando "
                "la ley lo exija.</p><p>El servicio se ofrece tal cual, sin garantías. Puedes "
                "dejar de usarlo y borrar tus datos en cualquier momento.</p></main>");
  }
  if (path == "/privacidad" && request.method == "GET") {
    return page(200, "Privacidad",
                "<main class=\"legal\"><h1>Privacidad</h1>"
                "<p>Tus datos se guardan en este equipo: tu cuenta (con la contraseña protegida "
                "con un hash lento y con sal), tus espacios, proyectos, reuniones, "
                "transcripciones y recuerdos. El audio solo se conserva cuando activas la "
                "grabación de una reunión.</p><p>Cuando configuras un proveedor de IA, el audio y "
                "el texto necesarios para transcribir, analizar y responder se envían a ese "
                "proveedor.</p><p>Al borrar una reunión se borran su transcripción, su análisis, "
                "su audio y los recuerdos que salieron solo de ella.</p></main>");
  }
  // Any other path returns nothing, leaving the request to other handlers.
  if (path != "/entrar") return std::nullopt;
  if (request.method == "GET") {
    const auto it = request.query.find("state");
    // A missing state is treated as empty, which valid_state accepts.
    const std::string state = it == request.query.end() ? std::string() : it->second;
    if (!valid_state(state)) {
      return page(400, "Enlace no válido",
                  "<main><h1>Enlace no válido</h1><p>Vuelve a la aplicación y pulsa otra vez "
                  "«Continuar con Google».</p></main>");
    }
    return sign_in_form(state, "", "");
  }
  // Methods other than GET and POST get 405.
  if (request.method != "POST")
    return page(405, "Método no permitido", "<main><h1>Método no permitido</h1></main>");
  auto form = parse_form(request.body);
  const std::string state = form["state"];
  // The state sent back in the form is checked again before it is used in the link.
  if (!valid_state(state)) {
    return page(400, "Enlace no válido",
                "<main><h1>Enlace no válido</h1><p>Vuelve a la aplicación y pulsa otra vez "
                "«Continuar con Google».</p></main>");
  }
  const auto result = identity.password_sign_in(form["email"], form["password"]);
  if (const auto* code = std::get_if<std::string>(&result)) {
    // Too many attempts answers 429; any other failure answers 401, and both show the form again.
    const int status = *code == "TOO_MANY_ATTEMPTS_TRY_LATER" ? 429 : 401;
    return sign_in_form(state, form["email"], sign_in_error_text(*code), status);
  }
  const auto& user = std::get<AuthUser>(result);
  const std::string code = identity.issue_desktop_code(user.id);
  std::string link = "mirevo://auth?code=" + url_encode(code);
  // An empty state is left out of the link. Code and state are URL-encoded, and the whole link is
  // HTML-escaped again where it is inserted.
  if (!state.empty()) link += "&state=" + url_encode(state);
  // Only the user id is logged, never the code.
  log_line("info", "desktop_code_issued", {{"user", user.id}});
  // The meta refresh with delay 0 opens the link at once, and the button carries the same link.
  return page(200, "Volviendo a Mirevo",
              "<main><h1>Ya has iniciado sesión</h1><p>Como " + html_escape(user.email) +
                  ". Abre Mirevo para terminar de entrar.</p>"
                  "<a class=\"button\" id=\"open\" href=\"" +
                  html_escape(link) + "\">Abrir Mirevo</a></main>",
              "<meta http-equiv=\"refresh\" content=\"0;url=" + html_escape(link) + "\">");
}

}  // namespace mirevo::service
