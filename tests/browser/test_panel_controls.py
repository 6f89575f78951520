"""A panel's controls in a real headless Chromium against a real kivo --headless, read back
over ZELP: a click on a toggle switch writes its position's value and the variable's commands
run; a push button writes its press value while held and its release value when let go, with
the mouse and with a finger, let go on the button or after sliding off it; a knob, a lever and a
radio head answer a finger."""

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.actions import interaction
from selenium.webdriver.common.actions.action_builder import ActionBuilder
from selenium.webdriver.common.actions.pointer_input import PointerInput

import kivo_browser
from kivo_browser import KivoTestCase, open_panel

# LIGHTS runs a command that writes LIGHTS_TEN, so a click shows the commands running.
SCRIPT = ("Var 0001, name LIGHTS\n"
          "{\n"
          "  V0002 = V0001 * 10\n"
          "}\n"
          "Var 0002, name LIGHTS_TEN\n"
          "Var 0003, name STARTER\n"
          "Var 0004, name SELECTOR\n"
          "Var 0005, name HEADING, value 90\n"
          "Var 0006, name THROTTLE\n"
          "Var 0007, name COM_A, value 11850\n"
          "Var 0008, name COM_S, value 12170\n")

PANEL = ("panel width=800 height=480\n"
         "toggle id=lights x=20 y=20 w=80 h=130 var=LIGHTS labels=OFF,ON\n"
         "toggle id=selector x=120 y=20 w=80 h=180 var=SELECTOR positions=3 values=10,20,30\n"
         "button id=starter x=300 y=20 w=160 h=100 var=STARTER press=7 release=3 text=START\n"
         "label id=away x=20 y=400 w=300 h=40 text=nothing\n"
         "knob id=heading x=480 y=20 w=110 h=140 var=HEADING step=5 min=0 max=359 wrap=yes\n"
         "lever id=throttle x=620 y=20 w=70 h=200 var=THROTTLE orientation=vertical\n"
         "radio id=com x=300 y=240 w=300 h=140 active=COM_A standby=COM_S step=5 coarse=100\n")


def widget(driver, wid):
    return driver.find_element("css selector", f'#surface .widget[data-id="{wid}"]')


def attribute(wid, name):
    return lambda d: widget(d, wid).get_attribute(name)


class PanelControls(KivoTestCase):
    def setUp(self):
        self.kivo = self.start_kivo(SCRIPT, {"panels/controls.panel": PANEL})
        self.b = self.browser()
        drawn = open_panel(self.b, self.kivo, "controls")
        self.assertEqual(sorted(drawn),
                         ["away", "com", "heading", "lights", "selector", "starter", "throttle"])
        self.zelp = self.zelp(self.kivo)
        self.zelp.watch(1, 2, 3, 4, 5, 6, 7, 8)

    def wait_attribute(self, wid, name, expected):
        return self.b.wait(lambda d: attribute(wid, name)(d) == expected, 10,
                           f"{wid} {name}={expected}")

    def test_a_click_on_a_toggle_writes_its_value_and_the_commands_run(self):
        d = self.b.driver
        self.wait_attribute("lights", "data-position", "0")
        for value in (1, 0, 1):
            widget(d, "lights").click()
            self.assertEqual(self.zelp.wait_value(1, value), value)
            self.assertEqual(self.zelp.wait_value(2, value * 10), value * 10)
            self.wait_attribute("lights", "data-position", str(value))
        self.assertTrue(self.kivo.wait_for("V0001 LIGHTS 0 -> 1  from web client 127.0.0.1:"),
                        self.kivo.output())

    def test_a_three_position_toggle_moves_one_position_per_click_on_its_upper_or_lower_half(self):
        d = self.b.driver
        # A value that is none of its positions shows the bottom one; a value set elsewhere
        # shows its position.
        self.wait_attribute("selector", "data-position", "-1")
        self.zelp.set(4, 10)
        self.wait_attribute("selector", "data-position", "0")
        height = widget(d, "selector").rect["height"]
        for half, value, position in (("upper", 20, "1"), ("upper", 30, "2"),
                                      ("upper", 30, "2"), ("lower", 20, "1")):
            dy = -height / 4 if half == "upper" else height / 4
            ActionChains(d).move_to_element_with_offset(widget(d, "selector"), 0, dy).click()\
                .perform()
            self.assertEqual(self.zelp.wait_value(4, value), value, half)
            self.wait_attribute("selector", "data-position", position)

    def test_a_push_button_writes_press_while_held_and_release_when_let_go(self):
        d = self.b.driver
        # The page's states of the button, recorded in the page as they happen.
        d.execute_script("""
            window.pressedStates = [];
            const el = document.querySelector('#surface .widget[data-id="starter"]');
            new MutationObserver(() => pressedStates.push(el.dataset.pressed ?? ""))
                .observe(el, {attributes: true, attributeFilter: ["data-pressed"]});""")
        cases = (  # pointer, where it is let go
            (interaction.POINTER_MOUSE, "on the button"),
            (interaction.POINTER_MOUSE, "after sliding off"),
            (interaction.POINTER_TOUCH, "on the button"),
            (interaction.POINTER_TOUCH, "after sliding off"),
        )
        for number, (kind, where) in enumerate(cases):
            with self.subTest(kind=kind, where=where):
                source = PointerInput(kind, kind)
                hold = ActionBuilder(d, mouse=source)
                hold.pointer_action.move_to(widget(d, "starter")).pointer_down()
                if kind == interaction.POINTER_MOUSE:
                    # Held between two WebDriver calls: the press is written while held.
                    hold.perform()
                    self.assertEqual(self.zelp.wait_history(3, 2 * number + 1)[-1], 7)
                    self.wait_attribute("starter", "data-pressed", "1")
                    hold = ActionBuilder(d, mouse=source)
                else:
                    # The driver keeps a finger down only within one call: held for a while.
                    hold.pointer_action.pause(0.5)
                if where == "after sliding off":
                    hold.pointer_action.move_to(widget(d, "away"))
                hold.pointer_action.pointer_up()
                hold.perform()
                self.assertEqual(self.zelp.wait_history(3, 2 * number + 2)[-2:], [7, 3])
                self.b.wait(lambda d: d.execute_script("return pressedStates.length") ==
                            2 * number + 2, 10, "the button let go")
        # Each press showed the button held, each release let it go; the script got every
        # press and every release, in order, from the page.
        self.assertEqual(d.execute_script("return pressedStates"), ["1", "0"] * len(cases))
        self.assertEqual(self.zelp.history[3], [7, 3] * len(cases))
        trace = [line for line in self.kivo.output().splitlines() if "V0003 STARTER" in line]
        self.assertEqual(len(trace), 2 * len(cases), "\n".join(trace))
        self.assertTrue(all("from web client 127.0.0.1:" in line for line in trace))


    def finger(self, *steps):
        """One touch, in one action sequence: ("down", element, dx, dy) puts the finger on the
        element (dx, dy from its centre), ("move", element, dx, dy) slides it, ("up",) lifts."""
        touch = ActionBuilder(self.b.driver, mouse=PointerInput(interaction.POINTER_TOUCH, "f"))
        for step in steps:
            if step[0] in ("down", "move"):
                touch.pointer_action.move_to(step[1], int(step[2]), int(step[3]))
            if step[0] == "down":
                touch.pointer_action.pointer_down()
            elif step[0] == "up":
                touch.pointer_action.pointer_up()
            touch.pointer_action.pause(0.05)
        touch.perform()

    def test_a_knob_a_lever_and_a_radio_head_answer_a_finger(self):
        d = self.b.driver
        self.wait_attribute("heading", "data-value", "90")
        # The knob's face is its drawing (an svg) above the value; a tap on its right half turns
        # it one detent up, on its left half one down.
        face = widget(d, "heading").find_element("css selector", "svg")
        half = face.rect["width"] / 4
        for dx, value in ((half, 95), (half, 100), (-half, 95)):
            self.finger(("down", face, dx, 0), ("up",))
            self.assertEqual(self.zelp.wait_value(5, value), value)
            self.wait_attribute("heading", "data-value", str(value))
        # A finger pressed on the lever and slid past its top end writes values up to the
        # maximum; slid past the bottom, down to the minimum.
        lever = widget(d, "throttle")
        height = lever.rect["height"]
        for end, value in ((-height, 100), (height, 0)):
            seen = len(self.zelp.history.get(6, []))
            self.finger(("down", lever, 0, 0), ("move", lever, 0, end / 4),
                        ("move", lever, 0, end / 2), ("move", lever, 0, end), ("up",))
            self.assertEqual(self.zelp.wait_value(6, value), value)
            moved = self.zelp.history[6][seen:]
            self.assertEqual(moved, sorted(moved, reverse=value == 0), moved)
            self.assertGreater(len(moved), 1, moved)
        # The radio head: the fine tuning and the swap.
        fine_up = widget(d, "com").find_element("css selector", '[data-part="fine-up"]')
        self.finger(("down", fine_up, 0, 0), ("up",))
        self.assertEqual(self.zelp.wait_value(8, 12175), 12175)
        swap = widget(d, "com").find_element("css selector", '[data-part="swap"]')
        self.finger(("down", swap, 0, 0), ("up",))
        self.assertEqual((self.zelp.wait_value(7, 12175), self.zelp.wait_value(8, 11850)),
                         (12175, 11850))
        self.wait_attribute("com", "data-value", "12175")
        self.wait_attribute("com", "data-standby", "11850")


if __name__ == "__main__":
    kivo_browser.main()
