"""Edit mode of a panel page in a real headless Chromium against a real kivo --headless: a
widget dragged, another resized by its corner and a third aligned, then Save rewrites the panel
file (comments and untouched lines kept byte for byte, the previous file kept as .bak) and a
fresh page loads it the same; a file changed on disk meanwhile is not overwritten."""

from selenium.webdriver.common.action_chains import ActionChains

import kivo_browser
from kivo_browser import DRAWN_WIDGETS, KivoTestCase, open_panel, parse_panel

SCRIPT = "Var 0001, name LIGHTS\nVar 0002, name STARTER\n"

PANEL = ("# A panel of the edit test.\n"
         "panel width=800 height=480 grid=10   # snaps to 10 pixels\n"
         "\n"
         "# The switches.\n"
         "toggle id=lights x=20 y=20 w=80 h=130 var=LIGHTS\n"
         "button id=starter x=200 y=20 w=150 h=80 var=STARTER text=\"START #1\"  # momentary\n"
         "lamp   id=lamp x=420 y=200 w=100 h=60 var=LIGHTS text=ON\n"
         "label  id=note x=37 y=300 w=200 h=40 text=\"moves to x=420\"\n")


def geometry(drawn):
    return {wid: tuple(w[c] for c in "xywh") for wid, w in drawn.items()}


def file_geometry(text):
    return {f["id"]: tuple(int(f[c]) for c in "xywh") for kind, f in parse_panel(text)
            if kind != "panel"}


class PanelEdit(KivoTestCase):
    def setUp(self):
        self.kivo = self.start_kivo(SCRIPT, {"panels/edit.panel": PANEL})
        self.b = self.browser()
        self.d = self.b.driver
        self.drawn = open_panel(self.b, self.kivo, "edit")
        self.assertEqual(geometry(self.drawn), file_geometry(PANEL))
        self.d.find_element("id", "edit-toggle").click()
        self.b.wait(lambda d: d.execute_script("return document.body.classList.contains("
                                               "'editing');"), what="edit mode")
        # Screen pixels per pixel of the design surface (the page scales the surface to fit).
        self.scale = self.d.execute_script(
            "return document.getElementById('surface').getBoundingClientRect().width / 800;")

    def widget(self, wid):
        return self.d.find_element("css selector", f'#surface .widget[data-id="{wid}"]')

    def drag(self, element, dx, dy):
        """Drags `element` by dx, dy pixels of the design surface, in small steps."""
        chain = ActionChains(self.d).click_and_hold(element)
        for _ in range(4):
            chain.move_by_offset(dx * self.scale / 4, dy * self.scale / 4)
        chain.release().perform()

    def wait_geometry(self, wid, expected):
        self.b.wait(lambda d: geometry(d.execute_script(DRAWN_WIDGETS))[wid] == expected, 10,
                    f"{wid} at {expected}")

    def save(self):
        self.d.find_element("id", "save").click()
        return self.b.wait(lambda d: d.execute_script(
            "const m = document.getElementById('message');"
            "return m.dataset.ok === undefined ? null : [m.dataset.ok, m.textContent];"),
            what="the outcome of Save")

    def test_moved_resized_and_aligned_widgets_are_saved_and_load_the_same(self):
        # Move the button by (+100, +50), resize the lamp by its corner (+40, +20), and align
        # the label's left edge on the lamp's (select the lamp, then shift-click the label).
        self.drag(self.widget("starter"), 100, 50)
        self.wait_geometry("starter", (300, 70, 150, 80))
        self.widget("lamp").click()
        self.drag(self.widget("lamp").find_element("css selector", '[data-part="resize"]'), 40, 20)
        self.wait_geometry("lamp", (420, 200, 140, 80))
        ActionChains(self.d).key_down("\ue008").click(self.widget("note")).key_up("\ue008")\
            .perform()
        self.d.find_element("id", "align-left").click()
        self.wait_geometry("note", (420, 300, 200, 40))
        edited = geometry(self.d.execute_script(DRAWN_WIDGETS))
        version = self.d.execute_script("return document.body.dataset.version;")

        self.assertEqual(self.save(), ["1", "saved panels/edit.panel"])
        with open(self.kivo.path("panels/edit.panel"), encoding="utf-8") as f:
            saved = f.read()
        self.assertEqual(file_geometry(saved), edited)
        # Every comment, blank line and untouched widget line as it was; the changed lines
        # in place, the button's trailing comment kept.
        old_lines, new_lines = PANEL.splitlines(), saved.splitlines()
        self.assertEqual(len(new_lines), len(old_lines), saved)
        changed = [i for i, (a, b) in enumerate(zip(old_lines, new_lines)) if a != b]
        self.assertEqual(changed, [5, 6, 7], saved)
        self.assertTrue(new_lines[5].endswith("# momentary"), saved)
        self.assertEqual(parse_panel(saved)[2][1]["text"], "START #1")
        with open(self.kivo.path("panels/edit.panel.bak"), encoding="utf-8") as f:
            self.assertEqual(f.read(), PANEL)

        # A fresh page loads the saved file as it was edited.
        self.b.wait(lambda d: d.execute_script("return document.body.dataset.version;") !=
                    version, what="the page's version after Save")
        fresh = self.browser()
        self.assertEqual(geometry(open_panel(fresh, self.kivo, "edit")), edited)

    def test_a_file_changed_on_disk_meanwhile_is_not_overwritten(self):
        by_hand = PANEL + "# added by hand while the page was open\n"
        self.kivo.write("panels/edit.panel", by_hand)
        self.drag(self.widget("starter"), 100, 50)
        self.wait_geometry("starter", (300, 70, 150, 80))
        ok, text = self.save()
        self.assertEqual(ok, "0", text)
        with open(self.kivo.path("panels/edit.panel"), encoding="utf-8") as f:
            self.assertEqual(f.read(), by_hand)
        # Reload shows the file as it is now.
        self.d.find_element("id", "reload").click()
        self.wait_geometry("starter", (200, 20, 150, 80))


if __name__ == "__main__":
    kivo_browser.main()
