// Applies the stored theme before the page first paints, so a dark-theme user never sees light.
(function () {
  var theme = "light";
  try {
    if (window.localStorage.getItem("mirevo.theme") === "dark") theme = "dark";
  } catch (e) {
    // Storage unavailable or refused: light.
  }
  document.documentElement.setAttribute("data-theme", theme);
})();
