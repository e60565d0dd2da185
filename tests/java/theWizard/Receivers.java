package theWizard;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

// Receivers and listeners of the bridge: recording ones, one whose methods throw, one lacking them.
public class Receivers {
    // The receiver of the existing-export check.
    public static class Checks {
        public String states, names;

        public void check(int[] states, String[] names) {
            this.states = Arrays.toString(states);
            this.names = Arrays.toString(names);
        }
    }

    // The listener of the export: "step class state" per call (the seconds depend on the clock).
    public static class Progress {
        public final List<String> calls = new ArrayList<>();

        public void updateComplete(int step, int classNumber, long seconds, int state) {
            calls.add(step + " " + classNumber + " " + state);
        }
    }

    public static class Throwing {
        public int calls;

        public void check(int[] states, String[] names) {
            throw new IllegalStateException("a receiver that refuses");
        }

        public void updateComplete(int step, int classNumber, long seconds, int state) {
            ++calls;
            throw new IllegalStateException("a listener that refuses");
        }
    }

    // Has none of the methods.
    public static class Lacking {}
}
