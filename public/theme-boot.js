// Applies the stored theme before the page first paints, so a dark-theme user never sees light.
(function () {
  var theme = "light";
  try {
    if (window.localStorage.getItem("mirevo.theme") === "dark") theme = "dark";
  } catch (e) {
    // Storage unavailable or refused: light.
  }
  var root = document.documentElement;
  root.setAttribute("data-theme", theme);
  // Also tells the browser which default canvas to paint before the stylesheet applies.
  root.style.colorScheme = theme;
})();
