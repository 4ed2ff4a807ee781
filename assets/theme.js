// Applies the saved colour theme before the body is painted, so the first
// frame already has the chosen palette. Runs as a plain blocking script.
try {
  const theme = window.localStorage.getItem("theme");
  if (theme === "light" || theme === "dark") {
    document.documentElement.setAttribute("data-theme", theme);
  }
} catch (error) {
  // No storage: the theme follows the system.
}
